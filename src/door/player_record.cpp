/*
 * Reads and changes fields directly in the record's byte array, so bytes outside the addressed
 * field stay untouched. Numbers are assembled from and split into bytes by shifts, which gives the
 * same layout on any host. The add overloads go through get and set, with the sum formed in 64
 * bits and saturated in between.
 */
#include "door/player_record.hpp"

#include <algorithm>
#include <limits>

namespace vel {

namespace {
// For an 8-bit field, 120 plus 10 gives 130, which is stored as 127.
template <typename T>
T saturate(std::int64_t v) {
  return static_cast<T>(
      std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
}  // namespace

std::int16_t PlayerRecord::get(I16Field f) const {
  // The cast restores the sign: bytes FE FF combine to 65534 and come back as -2.
  return static_cast<std::int16_t>(bytes[f.offset] | (bytes[f.offset + 1] << 8));
}

std::int32_t PlayerRecord::get(I32Field f) const {
  std::uint32_t v = static_cast<std::uint32_t>(bytes[f.offset]) |
                    (static_cast<std::uint32_t>(bytes[f.offset + 1]) << 8) |
                    (static_cast<std::uint32_t>(bytes[f.offset + 2]) << 16) |
                    (static_cast<std::uint32_t>(bytes[f.offset + 3]) << 24);
  return static_cast<std::int32_t>(v);
}

void PlayerRecord::set(I16Field f, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  bytes[f.offset] = static_cast<std::uint8_t>(u & 0xFF);
  bytes[f.offset + 1] = static_cast<std::uint8_t>(u >> 8);
}

void PlayerRecord::set(I32Field f, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) bytes[f.offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void PlayerRecord::add(I8Field f, std::int64_t delta) {
  set(f, saturate<std::int8_t>(get(f) + delta));
}
void PlayerRecord::add(I16Field f, std::int64_t delta) {
  set(f, saturate<std::int16_t>(get(f) + delta));
}
void PlayerRecord::add(I32Field f, std::int64_t delta) {
  set(f, saturate<std::int32_t>(get(f) + delta));
}

// The byte at offset holds the length and the text starts one byte later. A length beyond the span
// is cut, so a weapon name claiming 200 characters reads 22 and stops before forest_fights.
std::string PlayerRecord::text_at(std::size_t offset, std::size_t span) const {
  std::size_t length = std::min<std::size_t>(bytes[offset], span);
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

// Text longer than the span is cut; bytes behind a shorter one keep their old contents.
void PlayerRecord::set_text_at(std::size_t offset, std::size_t span, const std::string& text) {
  std::size_t length = std::min(text.size(), span);
  bytes[offset] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

}  // namespace vel
