#pragma once
// The module's own records, decoded and encoded at their offsets (little-endian).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// VELCFG.DAT: one 164-byte record. The 79 leading bytes belong to the configuration program and
// are neither read nor changed here.
struct ConfigRecord {
  static constexpr std::size_t size = 164;
  static constexpr std::size_t host_dir_offset = 79;
  static constexpr std::size_t host_dir_capacity = 80;
  static constexpr std::size_t logging_on_offset = 160;
  static constexpr std::size_t gate_cost_offset = 161;
  static constexpr std::size_t difficulty_offset = 163;

  std::array<std::uint8_t, size> bytes{};

  std::string host_dir() const;
  void set_host_dir(const std::string& dir);  // at most 80 characters are kept
  std::uint8_t logging_on() const { return bytes[logging_on_offset]; }
  void set_logging_on(std::uint8_t v) { bytes[logging_on_offset] = v; }
  std::uint16_t gate_cost() const;
  void set_gate_cost(std::uint16_t v);
  std::uint8_t difficulty() const { return bytes[difficulty_offset]; }
  void set_difficulty(std::uint8_t v) { bytes[difficulty_offset] = v; }
};

// VELMAR.DAT: one 524-byte record per player.
struct VisitorRecord {
  static constexpr std::size_t size = 524;
  static constexpr std::size_t name_offset = 0;
  static constexpr std::size_t last_date_offset = 256;
  static constexpr std::size_t text_capacity = 255;

  enum Flag : std::size_t {
    lady_tried = 512,
    stakes_tried = 513,
    elephant_tried = 514,
    midgets_tried = 515,
    in_town = 518,
    mime_banned = 519,
    green_tried = 521,
    donated_today = 522,
    jar_taken = 523,
  };
  static constexpr std::size_t record_index_offset = 516;
  static constexpr std::size_t trouble_count_offset = 520;

  std::array<std::uint8_t, size> bytes{};

  std::string name() const;
  void set_name(const std::string& name);
  // The key of a record read into a block, `record` pointing at its first byte: the same length
  // and the same bytes, each byte taken as unsigned.
  static bool name_is(const std::uint8_t* record, std::string_view name);
  std::string last_date() const;
  void set_last_date(const std::string& date);
  std::uint8_t get(Flag f) const { return bytes[f]; }
  void set(Flag f, std::uint8_t v) { bytes[f] = v; }
  std::int16_t record_index() const;
  void set_record_index(std::int16_t v);
  std::int8_t trouble_count() const {
    return static_cast<std::int8_t>(bytes[trouble_count_offset]);
  }
  void set_trouble_count(std::int8_t v) {
    bytes[trouble_count_offset] = static_cast<std::uint8_t>(v);
  }

  // A new day for this player: every day field cleared, the attraction open again, the day's
  // date set. The name, the record index and the bytes after the texts stay.
  void start_day(const std::string& today);
};

}  // namespace vel
