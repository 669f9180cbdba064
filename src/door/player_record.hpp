#pragma once
// The host game's 236-byte player record. Fields are decoded and encoded at their offsets,
// little-endian; every byte the module does not name is the host's and is carried through as is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vel {

// The host game's player file, in its directory.
inline constexpr const char* player_file_name = "PLAYER.DAT";

struct I8Field {
  std::size_t offset;
};
struct I16Field {
  std::size_t offset;
};
struct I32Field {
  std::size_t offset;
};
struct ByteField {
  std::size_t offset;
};

namespace player_field {
inline constexpr I16Field max_hit_points{78};
inline constexpr I16Field weapon_number{80};
inline constexpr I16Field forest_fights{105};
inline constexpr I32Field gold{109};
inline constexpr I16Field defence{117};
inline constexpr I16Field strength{119};
inline constexpr I16Field charm{121};
inline constexpr I16Field flirted_barmaid{125};
inline constexpr I16Field level{127};
inline constexpr ByteField emergency_clear_1{155};
inline constexpr I16Field gems{156};
inline constexpr I32Field experience{158};
inline constexpr ByteField sex{162};
inline constexpr ByteField flirted_bard{163};
inline constexpr ByteField emergency_clear_2{170};
inline constexpr ByteField class_id{179};
inline constexpr I8Field skill_death_knight{214};
inline constexpr I8Field skill_mystic{215};
inline constexpr I8Field skill_thief{216};
}  // namespace player_field

class PlayerRecord {
 public:
  static constexpr std::size_t size = 236;
  static constexpr std::size_t name_offset = 0;
  static constexpr std::size_t name_span = 77;  // the text may occupy bytes 0..77
  static constexpr std::size_t weapon_name_offset = 82;
  static constexpr std::size_t weapon_name_span = 22;  // bytes 82..104

  std::array<std::uint8_t, size> bytes{};

  std::string name() const { return text_at(name_offset, name_span); }
  std::string weapon_name() const { return text_at(weapon_name_offset, weapon_name_span); }
  // Used only where a record is made (tests, the demo): the module never writes names.
  void set_name(const std::string& name) { set_text_at(name_offset, name_span, name); }
  void set_weapon_name(const std::string& name) {
    set_text_at(weapon_name_offset, weapon_name_span, name);
  }

  std::int8_t get(I8Field f) const { return static_cast<std::int8_t>(bytes[f.offset]); }
  std::int16_t get(I16Field f) const;
  std::int32_t get(I32Field f) const;
  std::uint8_t get(ByteField f) const { return bytes[f.offset]; }

  void set(I8Field f, std::int8_t v) { bytes[f.offset] = static_cast<std::uint8_t>(v); }
  void set(I16Field f, std::int16_t v);
  void set(I32Field f, std::int32_t v);
  void set(ByteField f, std::uint8_t v) { bytes[f.offset] = v; }

  // Adding never wraps: a sum beyond the field's range stops at its largest or smallest value.
  void add(I8Field f, std::int64_t delta);
  void add(I16Field f, std::int64_t delta);
  void add(I32Field f, std::int64_t delta);

 private:
  std::string text_at(std::size_t offset, std::size_t span) const;
  void set_text_at(std::size_t offset, std::size_t span, const std::string& text);
};

}  // namespace vel
