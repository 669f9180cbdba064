// Pickpocketing: the score by difficulty, the purse, and the guards on Easy, Normal and Hard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"
#include "support/green_tent_players.hpp"

namespace vel {
namespace {

using test::green_player;
using test::more;
using test::news_entry;

// The text has no line end of its own; the steals case appends one together with the prompt.
constexpr const char* stolen =
    "  `0You managed to steal his pouch of gold!\r\n\r\n  `0(`%10000 Gold`0)";
// The spelling is part of the expected output, since the tests match it byte for byte. The MORE in
// the middle is a pause, so a run that meets the guards takes one key here and another at its end.
constexpr const char* guards =
    "  `4GAURDS!!!`2\r\n\r\n  `0<`2MORE`0>`2\r\n\r\n"
    "  You've been caught! Looks like he saw that one coming, what with\r\n"
    "  a troublemaker with the likes of you lurking around here.\r\n\r\n";
constexpr const char* escaped = " However, you managed to run off in time!\r\n";
constexpr const char* dragged_text =
    "  You are dragged off by the gaurds and beaten to raw meat, all\r\n"
    "  of your gold and gems are gone.\r\n";
// Shown after an escape from the guards as well as after a failure without them, so this line
// alone doesn't tell the two apart.
constexpr const char* closed = "  `0No one is around, try something else.\r\n";
constexpr const char* news_line = "  `0Zed got beat up for `#attempted robbery!";

// The last two arguments are the gold and gems the player starts with; the runs_off case expects
// to find both untouched.
PlayerRecord thief(int skill_and_level) {
  return green_player(3, player_field::skill_thief, skill_and_level, 1234, 56);
}

// PrintTo uses these values as indexes into its names, so the order must match there.
enum class Outcome { steals, runs_off, dragged_off };

// The expected scores fit skill_and_level plus 5 on difficulty 1, plus 2 on difficulty 2 and plus
// nothing on 3, less the roll. So {2, 6, 2} gives 6 + 2 - 2 = 6, which is even and below 8 and
// loses, while {2, 7, 2} gives 7, which is odd and wins.
struct ScoreCase {
  std::uint8_t difficulty;
  int skill_and_level;
  std::uint32_t roll;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScoreCase. The difficulty is widened to int because a uint8_t would print as a character.
void PrintTo(const ScoreCase& c, std::ostream* os) {
  const char* outcomes[] = {"steals", "runs off", "dragged off"};
  *os << "difficulty " << int{c.difficulty} << ", skill and level " << c.skill_and_level
      << ", roll " << c.roll << ", " << outcomes[static_cast<int>(c.outcome)];
}

class PickpocketScore : public test::BoothTest, public testing::WithParamInterface<ScoreCase> {};

TEST_P(PickpocketScore, TheRollOfTheDifficultyDecides) {
  const ScoreCase& c = GetParam();
  begin(thief(c.skill_and_level), c.difficulty);
  rolls({c.roll});
  // Y, the two pauses of the attempt, and one pause more for the purse, two for the guards.
  type(c.outcome == Outcome::steals ? "Y   " : "Y    ");
  // The result is true only when the attempt ends the program, which of the three outcomes only
  // being dragged off does.
  bool ended = play(pickpocketing);
  EXPECT_EQ(ended, c.outcome == Outcome::dragged_off);
  // The one scripted roll must have been drawn, whatever the outcome.
  EXPECT_TRUE(random.exhausted());
  // The day's try is used up in storage whether the attempt wins or loses.
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 1);
  switch (c.outcome) {
    case Outcome::steals:
      EXPECT_EQ(shown(std::string(stolen) + "\r\n" + more), 1);
      EXPECT_EQ(shown(guards), 0);
      EXPECT_EQ(h.door.player().get(player_field::gold), 1234 + 10000);
      EXPECT_EQ(m.visitor().trouble_count(), 0);
      EXPECT_EQ(news(), "");
      break;
    case Outcome::runs_off:
      // Guards, escape and closed line are searched as one string, so nothing may be printed
      // between them.
      EXPECT_EQ(shown(stolen), 0);
      // The escape line is followed by the closed line and one pause.
      EXPECT_EQ(shown(std::string(guards) + escaped + closed + more), 1);
      EXPECT_EQ(h.door.player().get(player_field::gold), 1234);
      EXPECT_EQ(h.door.player().get(player_field::gems), 56);
      EXPECT_EQ(m.visitor().trouble_count(), 2);
      // Saved before the attempt, not after the trouble.
      EXPECT_EQ(stored_visitor().trouble_count(), 0);
      EXPECT_EQ(news(), news_entry(news_line));
      break;
    case Outcome::dragged_off:
      EXPECT_EQ(shown(stolen), 0);
      EXPECT_EQ(shown(std::string(guards) + dragged_text + more), 1);
      EXPECT_EQ(shown(escaped), 0);
      // The program has ended here, so the losses are checked in the saved records: gold, gems and
      // trouble must all have been written before the end.
      EXPECT_EQ(stored_player().get(player_field::gold), 0);
      EXPECT_EQ(stored_player().get(player_field::gems), 0);
      EXPECT_EQ(stored_visitor().trouble_count(), 2);
      EXPECT_EQ(news(), news_entry(news_line));
      break;
  }
}

// Scores in the comments: 8 or more wins, and so does any odd score.
INSTANTIATE_TEST_SUITE_P(Boundaries, PickpocketScore,
                         testing::Values(ScoreCase{1, 2, 0, Outcome::steals},         // 7
                                         ScoreCase{1, 2, 1, Outcome::runs_off},       // 6
                                         ScoreCase{1, 3, 0, Outcome::steals},         // 8
                                         ScoreCase{1, 3, 1, Outcome::steals},         // 7
                                         ScoreCase{2, 3, 0, Outcome::steals},         // 5
                                         ScoreCase{2, 3, 1, Outcome::runs_off},       // 4
                                         ScoreCase{2, 3, 2, Outcome::steals},         // 3
                                         ScoreCase{2, 6, 2, Outcome::runs_off},       // 6
                                         ScoreCase{2, 7, 2, Outcome::steals},         // 7
                                         ScoreCase{3, 10, 3, Outcome::steals},        // 7
                                         ScoreCase{3, 8, 0, Outcome::steals},         // 8
                                         ScoreCase{3, 8, 2, Outcome::dragged_off},    // 6
                                         ScoreCase{3, 8, 3, Outcome::steals},         // 5
                                         ScoreCase{3, 7, 0, Outcome::steals},         // 7
                                         ScoreCase{3, 7, 1, Outcome::dragged_off},    // 6
                                         ScoreCase{3, -1, 0, Outcome::steals},        // -1
                                         ScoreCase{3, -1, 1, Outcome::dragged_off}),  // -2
                         [](const auto& test_case) {
                           // Test names can't hold a minus sign, so a negative sum is spelled out:
                           // {3, -1, 0} becomes difficulty3_sumMinus1_roll0.
                           const ScoreCase& c = test_case.param;
                           return "difficulty" + std::to_string(c.difficulty) + "_sum" +
                                  (c.skill_and_level < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(c.skill_and_level)) + "_roll" +
                                  std::to_string(c.roll);
                         });

class PickpocketingTest : public test::BoothTest {};

// With no matching difficulty, even a sum of 20 doesn't help. The failure still costs trouble and
// a news line, but the gold stays.
TEST_F(PickpocketingTest, ADifficultyWithoutARuleFailsWithoutGuards) {
  begin(thief(20), 0);
  type("Y   ");  // no draw: the score is 0
  EXPECT_FALSE(play(pickpocketing));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(guards), 0);
  // One unbroken string shows that the closed line comes straight after the attempt's pause.
  EXPECT_EQ(shown(std::string("   `#Thieving `%...\r\n") + more + "\r\n\r\n" + closed + more), 1);
  EXPECT_EQ(m.visitor().trouble_count(), 2);
  EXPECT_EQ(news(), news_entry(news_line));
  EXPECT_EQ(h.door.player().get(player_field::gold), 1234);
}

TEST_F(PickpocketingTest, TheTryIsSavedBeforeTheAttempt) {
  begin(thief(3), 1);
  rolls({0});
  type("Y   ");
  // Forgets sleeps recorded during setup, so the comparison below sees only those of the attempt.
  h.clock.sleeps.clear();
  EXPECT_FALSE(play(pickpocketing));
  // The two titles differ by one space after the colour code, so neither search can match the
  // other's screen.
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `8 Thievery\r\n"), 1);
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `8Thievery\r\n"), 1);
  EXPECT_EQ(shown("  `2You sneak upon some unsuspecting fellow and try not bump him\r\n"
                  "  on accident as you slide your fingers in his pocket ...\r\n" +
                  more),
            1);
  EXPECT_EQ(h.clock.sleeps, (std::vector<Millis>{Millis{150}, Millis{150}, Millis{150}}));
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 1);
}

// Both the live record and the stored one are checked, since a refusal must not mark the try in
// either.
TEST_F(PickpocketingTest, NoAtThePromptLeavesTheDayUnused) {
  begin(thief(3), 1);
  type("N");
  EXPECT_FALSE(play(pickpocketing));
  EXPECT_EQ(shown("  `0(`2You are warned, if you are not a good thief, don't bother`0)\r\n"
                  "\r\n\r\n  `0Try your luck with this? `2[`0Y`2,`0N`2]"),
            1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 0);
}

}  // namespace
}  // namespace vel
