// The class refusal and the attempt score of the Green Tent's booths.
#include "attractions/green_tent.hpp"

namespace vel {
namespace {

constexpr const char* refusal_first_line =
    "  `2You figure you would be a fool to do this, as you are not";
constexpr const char* refusal_second_lines[] = {
    "  interested in the ways of the `0Death Knight`2!",
    "  interested in the ways of the `0Mystic`2!",
    "  interested in the ways of the `0Thief`2!",
};

// class_id as the host game numbers the classes.
constexpr std::uint8_t class_ids[] = {1, 2, 3};

// The remainder of a negative number keeps its sign in C++, so -1 % 2 is -1, which is not 0, and
// -1 counts as odd.
static_assert(attempt_succeeds(8) && attempt_succeeds(7) && attempt_succeeds(-1));
static_assert(!attempt_succeeds(6) && !attempt_succeeds(0) && !attempt_succeeds(-2));

}  // namespace

void refuse_class(BoothRoom& room, BoothClass booth_is_for) {
  auto code = static_cast<std::size_t>(booth_is_for);
  room.show_line(refusal_first_line);
  if (code < std::size(refusal_second_lines)) room.show_line(refusal_second_lines[code]);
  room.pause_more();
}

bool of_another_class(BoothRoom& room, BoothClass booth_is_for) {
  std::uint8_t id = room.player().get(player_field::class_id);
  // BoothClass values index class_ids, so both must keep the same order: mystic is 1 and picks id
  // 2.
  std::uint8_t own = class_ids[static_cast<std::size_t>(booth_is_for)];
  for (std::uint8_t other : class_ids) {
    // At the thief booth ids 1 and 2 are turned away, while 3, 0 and 4 all pass.
    if (other != own && other == id) return true;
  }
  return false;
}

std::int32_t attempt_score(BoothRoom& room, std::span<const ScoreRule> rules,
                           std::int32_t skill_and_level) {
  std::optional<Difficulty> difficulty = room.difficulty();
  for (const ScoreRule& rule : rules) {
    // An empty difficulty equals no rule's, so every rule is skipped and the score is 0, which
    // attempt_succeeds counts as a failure.
    if (rule.difficulty != difficulty) continue;
    // A roll_below of 3 draws 0 to 2, so 6 with a bonus of 2 scores 6 to 8.
    auto roll = static_cast<std::int32_t>(room.random_below(rule.roll_below));
    return skill_and_level + rule.bonus - roll;
  }
  return 0;
}

void suspense_dots(BoothRoom& room, std::string_view label) {
  room.show(label);
  room.paced_dots();
  room.new_lines(1);
  room.pause_more();
}

}  // namespace vel
