#pragma once
// What the Green Tent's booths share: each is for one class and turns the others away, and the
// Mystics' and the Thieves' booths score an attempt the same way.
#include <cstdint>
#include <span>
#include <string_view>

#include "attractions/booth.hpp"

namespace vel {

// The class a booth is for, as refuse_class names it.
enum class BoothClass : std::uint8_t { death_knight = 0, mystic = 1, thief = 2 };

// The two lines and the pause shown to a player of another class.
void refuse_class(BoothRoom& room, BoothClass booth_is_for);

// True when the player's class_id is one of the three classes but not the booth's; any other
// class_id is let through.
bool of_another_class(BoothRoom& room, BoothClass booth_is_for);

// The score of an attempt under one difficulty: skill + level + bonus - roll, the roll drawn
// below `roll_below`.
struct ScoreRule {
  Difficulty difficulty;
  std::uint32_t roll_below;
  std::int32_t bonus;
};

// Draws the roll of the configured difficulty's rule and returns the score; a difficulty with no
// rule draws nothing and scores 0.
std::int32_t attempt_score(BoothRoom& room, std::span<const ScoreRule> rules,
                           std::int32_t skill_and_level);

// The pause before an attempt's outcome: the label, the paced dots, the end of the line.
void suspense_dots(BoothRoom& room, std::string_view label);

// Eight or more wins, and so does any odd score, a negative one included.
constexpr bool attempt_succeeds(std::int32_t score) {
  return score >= 8 || score % 2 != 0;
}

}  // namespace vel
