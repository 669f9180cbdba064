// The Fire of Desire: the score by difficulty, the fee, the rewards and the refunds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"
#include "support/green_tent_players.hpp"

namespace vel {
namespace {

using test::green_player;
using test::more;
using test::news_entry;

// The texts are matched with their colour codes and line breaks, so a change to either in the
// booth has to be made here as well.
constexpr const char* success_text =
    "  `0After a long deep intense session, you managed to put it out!";
constexpr const char* failure_text =
    "  `2After a long deep intense session, you struggle very hard\r\n"
    "  and have no choice but to give up, everyone laughs at you!";
constexpr const char* news_line = "  `0Zed put out the `#Fire of Desire!";
constexpr const char* fee_prompt = "  `0This will cost you `%1000 `0gold, pay it? [Y,N] ";
constexpr const char* half_back =
    "  `2Since ya gave a sporting challenge I'll give you half your gold back!";
constexpr const char* some_back =
    "  `2Since ya gave a sporting challenge I'll give you some your gold back!";

// Y to try, a pause, Y to pay, then the pauses of the attempt and of its outcome.
constexpr const char* paid_attempt = "Y Y     ";
// The reward draw that adds 20 gems: a winner goes from 7 to 27 and the gold is left alone, which
// keeps the fee's effect visible.
constexpr std::uint32_t gems_reward = 1;

// Takes skill and level as one sum, the figure the score is worked out from. The default gold is
// exactly the fee, so a paid try leaves 0 before any refund or reward.
PlayerRecord mystic(int skill_and_level, std::int32_t gold = 1000) {
  return green_player(2, player_field::skill_mystic, skill_and_level, gold);
}

class FireOfDesireTest : public test::BoothTest {};

// The scores noted in the table are skill_and_level plus 5, 3 or 0 for difficulty 1, 2 or 3, less
// the roll. At difficulty 1 a sum of 2 with roll 1 gives 2 + 5 - 1 = 6, which is even and below 8,
// so it fails; roll 0 gives 7, which is odd and wins.
struct ScoreCase {
  std::uint8_t difficulty;
  int skill_and_level;
  std::uint32_t roll;
  bool succeeds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScoreCase. The difficulty is widened to int because a std::uint8_t would be streamed as a
// character.
void PrintTo(const ScoreCase& c, std::ostream* os) {
  *os << "difficulty " << int{c.difficulty} << ", skill and level " << c.skill_and_level
      << ", roll " << c.roll << (c.succeeds ? ", succeeds" : ", fails");
}

class FireScore : public FireOfDesireTest, public testing::WithParamInterface<ScoreCase> {};

TEST_P(FireScore, TheRollOfTheDifficultyDecides) {
  const ScoreCase& c = GetParam();
  begin(mystic(c.skill_and_level), c.difficulty);
  // The scripted generator checks each draw's range: 2, 3 or 4 by difficulty, then 3.
  rolls({c.roll});
  // A win draws once more, for its reward, and a failure does not. The exhausted() check below
  // fails if a scripted draw is left over.
  if (c.succeeds) rolls({gems_reward});
  type(paid_attempt);
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(success_text), c.succeeds ? 1 : 0);
  EXPECT_EQ(shown(failure_text), c.succeeds ? 0 : 1);
  EXPECT_EQ(news(), c.succeeds ? news_entry(news_line) : "");
  EXPECT_EQ(h.door.player().get(player_field::gems), c.succeeds ? 27 : 7);
}

// Scores in the comments: 8 or more wins, and so does any odd score.
INSTANTIATE_TEST_SUITE_P(Boundaries, FireScore,
                         testing::Values(ScoreCase{1, 2, 0, true},     // 7
                                         ScoreCase{1, 2, 1, false},    // 6
                                         ScoreCase{1, 3, 0, true},     // 8
                                         ScoreCase{1, 3, 1, true},     // 7
                                         ScoreCase{2, 3, 0, false},    // 6
                                         ScoreCase{2, 3, 1, true},     // 5
                                         ScoreCase{2, 3, 2, false},    // 4
                                         ScoreCase{2, 5, 2, false},    // 6
                                         ScoreCase{2, 6, 0, true},     // 9
                                         ScoreCase{2, 6, 2, true},     // 7
                                         ScoreCase{3, 10, 0, true},    // 10
                                         ScoreCase{3, 10, 3, true},    // 7
                                         ScoreCase{3, 9, 2, true},     // 7
                                         ScoreCase{3, 9, 3, false},    // 6
                                         ScoreCase{3, -3, 0, true},    // -3
                                         ScoreCase{3, -3, 1, false}),  // -4
                         [](const auto& test_case) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique. A negative sum is therefore spelt
                           // out: difficulty 3, sum -3, roll 1 becomes
                           // "difficulty3_sumMinus3_roll1".
                           const ScoreCase& c = test_case.param;
                           return "difficulty" + std::to_string(c.difficulty) + "_sum" +
                                  (c.skill_and_level < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(c.skill_and_level)) + "_roll" +
                                  std::to_string(c.roll);
                         });

// As the fee takes all of the 1000 gold, gold_after is the refund itself: 500 on difficulty 1, 200
// on difficulty 2 and nothing on the others.
struct RefundCase {
  std::uint8_t difficulty;
  int skill_and_level;
  std::optional<std::uint32_t> roll;  // none where the difficulty has no score rule
  const char* refund_text;            // nullptr: none
  std::int32_t gold_after;            // from exactly 1000
};

void PrintTo(const RefundCase& c, std::ostream* os) {
  *os << "difficulty " << int{c.difficulty} << ", skill and level " << c.skill_and_level;
  if (c.roll) *os << ", roll " << *c.roll;
  *os << ", gold after " << c.gold_after;
}

class FireRefund : public FireOfDesireTest, public testing::WithParamInterface<RefundCase> {};

TEST_P(FireRefund, AFailureCostsTheFeeLessTheRefund) {
  const RefundCase& c = GetParam();
  begin(mystic(c.skill_and_level, 1000), c.difficulty);
  // Difficulties without a score rule must fail without drawing, so nothing is scripted for them.
  if (c.roll) rolls({*c.roll});
  type(paid_attempt);
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(failure_text), 1);
  for (const char* text : {half_back, some_back}) {
    // This compares addresses, not letters. It works because the table's rows hold these very
    // constants; a row with its own copy of the text need not match.
    EXPECT_EQ(shown(text), text == c.refund_text ? 1 : 0) << text;
  }
  // With no refund the two pauses follow the failure text directly, so the whole run is matched as
  // one string to show that nothing comes between them.
  if (!c.refund_text) {
    EXPECT_EQ(shown(std::string(failure_text) + "\r\n" + more + "\r\n\r\n" + more), 1);
  }
  EXPECT_EQ(h.door.player().get(player_field::gold), c.gold_after);
  // The try was paid for, and the record saved then.
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 1);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 1);
  EXPECT_EQ(news(), "");
}

// The three rolled cases score 6, 6 and 2, all even and below 8, so each one fails. Difficulties 0
// and 4 lie on either side of the three that have a rule and fail even with a sum of 9.
INSTANTIATE_TEST_SUITE_P(ByDifficulty, FireRefund,
                         testing::Values(RefundCase{1, 2, 1, half_back, 500},
                                         RefundCase{2, 3, 0, some_back, 200},
                                         RefundCase{3, 2, 0, nullptr, 0},
                                         RefundCase{0, 9, std::nullopt, nullptr, 0},
                                         RefundCase{4, 9, std::nullopt, nullptr, 0}));

struct RewardCase {
  std::uint32_t draw;
  std::int8_t skill_before;
  const char* text;
  // The fee has brought the gold to 0 by the time the reward is given, so the gold reward ends at
  // 10000, not 11000.
  std::int32_t gold_after;  // from exactly 1000, the fee paid
  std::int16_t gems_after;  // from 7
  std::int8_t skill_after;
};

void PrintTo(const RewardCase& c, std::ostream* os) {
  *os << "draw " << c.draw << ", skill " << int{c.skill_before} << " to " << int{c.skill_after};
}

class FireReward : public FireOfDesireTest, public testing::WithParamInterface<RewardCase> {};

TEST_P(FireReward, SuccessDrawsOneReward) {
  const RewardCase& c = GetParam();
  PlayerRecord p = mystic(0, 1000);
  p.set(player_field::skill_mystic, c.skill_before);
  // The level makes up for the skill so that their sum stays 3, going below zero where it must:
  // skill 5 takes level -2, skill 125 takes -122. With roll 1 the score is then 3 + 5 - 1 = 7 in
  // every case, and the skill can be varied without changing the outcome.
  p.set(player_field::level, static_cast<std::int16_t>(3 - c.skill_before));
  begin(p, 1);  // Easy with skill + level 3 always succeeds
  rolls({1, c.draw});
  type(paid_attempt);
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_TRUE(random.exhausted());
  // Matched as one string, so the order counts too: success, a pause, the reward, a pause.
  EXPECT_EQ(shown(std::string(success_text) + "\r\n" + more + "\r\n\r\n" + c.text + "\r\n" + more),
            1);
  EXPECT_EQ(news(), news_entry(news_line));
  EXPECT_EQ(h.door.player().get(player_field::gold), c.gold_after);
  EXPECT_EQ(h.door.player().get(player_field::gems), c.gems_after);
  EXPECT_EQ(h.door.player().get(player_field::skill_mystic), c.skill_after);
}

INSTANTIATE_TEST_SUITE_P(
    Rewards, FireReward,
    testing::Values(
        RewardCase{0, 5, "  The young man hands over `%10000 `2gold!", 10000, 7, 5},
        RewardCase{1, 5, "  The young man hands over `%20 `2gems!", 0, 27, 5},
        RewardCase{2, 5, "  The young man increases your Mystic Skills by `%3`2!", 0, 7, 8},
        // The skill is a signed byte: the gain stops at its largest value.
        RewardCase{2, 125, "  The young man increases your Mystic Skills by `%3`2!", 0, 7, 127}));

TEST_F(FireOfDesireTest, TheAttemptTwitchesThreeTimes) {
  begin(mystic(3), 1);
  rolls({0, gems_reward});
  type(paid_attempt);
  // Forgets the sleeps recorded before the booth is played, as the comparison below wants exactly
  // three.
  h.clock.sleeps.clear();
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_EQ(shown("   `#Twitching `%...\r\n" + more), 1);
  EXPECT_EQ(h.clock.sleeps, (std::vector<Millis>{Millis{150}, Millis{150}, Millis{150}}));
}

// One gold short of the fee. The drawn score would be 3 + 5 - 0 = 8, a win, yet neither outcome is
// shown and no reward is drawn. The visitor's mark stays 0 both in memory and in the stored
// record, so a refusal does not count as the day's try.
TEST_F(FireOfDesireTest, TooLittleGoldIsTurnedAwayAndTheDayIsNotUsedUp) {
  begin(mystic(3, 999), 1);
  rolls({0});  // the score is drawn before the fee is asked for
  type("Y Y ");
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(std::string(fee_prompt) +
                  "\r\n\r\n  `2You do not have enough gold for this, come back later.\r\n" + more),
            1);
  EXPECT_EQ(shown(failure_text) + shown(success_text), 0);
  EXPECT_EQ(h.door.player().get(player_field::gold), 999);
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 0);
}

// The other side of that limit: 1000 gold is enough, so the fee may take the player's last coin.
TEST_F(FireOfDesireTest, ExactlyTheFeePaysAndLeavesNoGold) {
  begin(mystic(3, 1000), 1);
  rolls({0, gems_reward});
  type(paid_attempt);
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_EQ(shown("  `2You hand over the money with a smile on your face, this is"), 1);
  EXPECT_EQ(h.door.player().get(player_field::gold), 0);
  EXPECT_EQ(h.door.player().get(player_field::gems), 27);
}

// Keys for a refusal at the first prompt or at the second. "N" ends it before any draw and before
// the fee is named; "Y N" has used one draw by the time the fee is turned down.
struct DeclineCase {
  const char* keys;
  int draws;  // the score is drawn once the class has been checked
  bool fee_asked;
};

void PrintTo(const DeclineCase& c, std::ostream* os) {
  *os << "keys \"" << c.keys << "\"";
}

class FireDecline : public FireOfDesireTest, public testing::WithParamInterface<DeclineCase> {};

// Only the payment uses up the day: after either refusal the gold is still 5000 and green_tried
// still 0, even where the score had been drawn already.
TEST_P(FireDecline, NoLeavesTheDayUnused) {
  const DeclineCase& c = GetParam();
  begin(mystic(3, 5000), 1);
  for (int i = 0; i < c.draws; ++i) rolls({0});
  type(c.keys);
  EXPECT_FALSE(play(fire_of_desire));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown("  `0Try your luck with this? `2[`0Y`2,`0N`2]"), 1);
  EXPECT_EQ(shown(fee_prompt), c.fee_asked ? 1 : 0);
  EXPECT_EQ(h.door.player().get(player_field::gold), 5000);
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 0);
}

INSTANTIATE_TEST_SUITE_P(AtEitherPrompt, FireDecline,
                         testing::Values(DeclineCase{"N", 0, false}, DeclineCase{"Y N", 1, true}));

}  // namespace
}  // namespace vel
