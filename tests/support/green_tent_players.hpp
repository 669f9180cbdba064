#pragma once
// Players for the Green Tent's booths.
#include <cstdint>
#include <string>

#include "door/player_record.hpp"
#include "support/door_harness.hpp"

namespace vel::test {

// A player of `class_id` whose class skill and level add up to `skill_and_level` (skill 4).
inline PlayerRecord green_player(std::uint8_t class_id, I8Field skill, int skill_and_level,
                                 std::int32_t gold = 1000, std::int16_t gems = 7) {
  PlayerRecord p = sample_player("Zed", gold);
  p.set(player_field::class_id, class_id);
  p.set(skill, 4);
  p.set(player_field::level, static_cast<std::int16_t>(skill_and_level - 4));
  p.set(player_field::gems, gems);
  return p;
}

}  // namespace vel::test
