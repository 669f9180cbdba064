/*
 * Decodes and encodes the fields of the two records directly in their byte arrays, so bytes that
 * no setter touches go back as they came. A text is a length byte followed by its characters.
 */
#include "shell/records.hpp"

#include <algorithm>

namespace vel {

namespace {

std::string read_text(const std::uint8_t* field, std::size_t capacity) {
  // The stored length is capped, so a damaged length byte cannot carry the read past the field:
  // 200 in the host directory's field gives 80 characters.
  std::size_t length = std::min<std::size_t>(field[0], capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

// Bytes after the text are kept as they are.
void write_text(std::uint8_t* field, std::size_t capacity, const std::string& text) {
  // Longer text is cut. Both capacities are at most 255, so the length fits its single byte.
  std::size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, field + 1);
}

}  // namespace

std::string ConfigRecord::host_dir() const {
  return read_text(bytes.data() + host_dir_offset, host_dir_capacity);
}
void ConfigRecord::set_host_dir(const std::string& dir) {
  write_text(bytes.data() + host_dir_offset, host_dir_capacity, dir);
}
std::uint16_t ConfigRecord::gate_cost() const {
  return static_cast<std::uint16_t>(bytes[gate_cost_offset] | (bytes[gate_cost_offset + 1] << 8));
}
void ConfigRecord::set_gate_cost(std::uint16_t v) {
  bytes[gate_cost_offset] = static_cast<std::uint8_t>(v & 0xFF);
  bytes[gate_cost_offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::string VisitorRecord::name() const {
  return read_text(bytes.data() + name_offset, text_capacity);
}
// Compares in place, without building a string for each record a scan passes.
bool VisitorRecord::name_is(const std::uint8_t* record, std::string_view name) {
  const std::uint8_t* field = record + name_offset;
  std::size_t length = std::min<std::size_t>(field[0], text_capacity);
  return length == name.size() &&
         std::equal(name.begin(), name.end(), field + 1,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}
void VisitorRecord::set_name(const std::string& name) {
  write_text(bytes.data() + name_offset, text_capacity, name);
}
std::string VisitorRecord::last_date() const {
  return read_text(bytes.data() + last_date_offset, text_capacity);
}
void VisitorRecord::set_last_date(const std::string& date) {
  write_text(bytes.data() + last_date_offset, text_capacity, date);
}
std::int16_t VisitorRecord::record_index() const {
  // The bytes are joined as an int and then narrowed to signed: FF FF reads as -1, and a file
  // position of 40000 reads back as -25536.
  return static_cast<std::int16_t>(bytes[record_index_offset] |
                                   (bytes[record_index_offset + 1] << 8));
}
void VisitorRecord::set_record_index(std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  bytes[record_index_offset] = static_cast<std::uint8_t>(u & 0xFF);
  bytes[record_index_offset + 1] = static_cast<std::uint8_t>(u >> 8);
}

void VisitorRecord::start_day(const std::string& today) {
  // in_town is missing here because it is set to 1 below. Only memory changes; the record must
  // still be saved.
  for (Flag f : {lady_tried, stakes_tried, elephant_tried, midgets_tried, mime_banned, green_tried,
                 donated_today, jar_taken}) {
    set(f, 0);
  }
  set(in_town, 1);
  set_trouble_count(0);
  set_last_date(today);
}

}  // namespace vel
