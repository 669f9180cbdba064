// The midget brawl of the Blue Tent, played through its room with the caller's keys and every roll
// scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

// Enough keys for every pause up to the next menu; a menu passes over the keys it does not take.
const std::string more(30, ' ');

const std::string more_prompt = "\r\n  `0<`2MORE`0>`2\r\n\r\n";

PlayerRecord brawler(std::int16_t level, std::int16_t strength = 50, std::int32_t gold = 500,
                     std::int32_t experience = 7000) {
  PlayerRecord p = sample_player("Zed", gold);
  p.set(player_field::level, level);
  p.set(player_field::strength, strength);
  p.set(player_field::experience, experience);
  return p;
}

class MidgetBrawlTest : public test::BoothTest {
 protected:
  // The set-up draws: the group, the player's condition, drunk.
  void draws(std::uint32_t group, std::uint32_t condition, std::uint32_t drunk = 0) {
    rolls({group, condition, drunk});
  }
  // n charges, each a power draw and a hit roll.
  void charges(int n, std::uint32_t power, std::uint32_t roll) {
    for (int i = 0; i < n; ++i) rolls({power, roll});
  }
  // n midgets' attacks, each a name draw and a hit draw (0 hits).
  void attacks(int n, bool hit, std::uint32_t name = 0) {
    for (int i = 0; i < n; ++i) rolls({name, hit ? 0u : 1u});
  }
  void tried_before() {
    m.visitor().set(VisitorRecord::midgets_tried, 1);
    save_visitor(m);
  }
  // The lines of the caller's stream that hold `text`, in order, without their colours.
  std::vector<std::string> lines_with(const std::string& text) const {
    std::vector<std::string> found;
    std::string all = plain_sent();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      if (line.find(text) != std::string::npos) found.push_back(line);
      start = end + 2;
    }
    return found;
  }
};

template <typename Case>
class MidgetBrawlCase : public MidgetBrawlTest, public ::testing::WithParamInterface<Case> {};

// --- agreeing, backing out, once a day -----------------------------------------------------------

TEST_F(MidgetBrawlTest, NoAtTheFirstPromptChangesNothing) {
  begin(brawler(5));
  type("N");
  EXPECT_FALSE(play(midget_brawl));
  std::string rule = "`$  ";
  for (int i = 0; i < 36; ++i) rule += "-=";
  rule += "-";
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0Stomping the midgets!\r\n" + rule +
                  "\r\n\r\n\r\n  `0Really stomp them? `2[`0Y`2,`0N`2]"),
            1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::midgets_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::midgets_tried), 0);
  EXPECT_EQ(plain_sent().find("How do you want"), std::string::npos);
  EXPECT_TRUE(random.exhausted());
}

TEST_F(MidgetBrawlTest, BackingOutAtTheProvocationStillUsesUpTheDay) {
  begin(brawler(5));
  draws(10, 3, 1);
  type("Y" + more + "Q" + more);
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_EQ(shown("  `2You look around across the tent and see a wild bunch of them resting on\r\n"
                  "  on break. Some of them sitting, some laughing. You think to yourself how\r\n"
                  "  how fun it would be stomp them or swing them wildly through the air!\r\n" +
                  more_prompt +
                  "  `0How do you want to start this?\r\n\r\n"
                  "  `2[`01`2] Spit on one\r\n"
                  "  `2[`02`2] Throw a brick at one\r\n"
                  "  `2[`03`2] Pull Hair\r\n"
                  "  `2[`04`2] Puke in face\r\n"
                  "  `2[`0Q`2] Forget this!\r\n"),
            1);
  EXPECT_EQ(shown("\r\n\r\n  `0You take a second thought about things and rationalize.\r\n" +
                  more_prompt),
            1);
  // Nothing but the booth's first save has written the visitor record.
  EXPECT_EQ(stored_visitor().get(VisitorRecord::midgets_tried), 1);
  EXPECT_EQ(h.door.player().get(player_field::gold), 500);
  EXPECT_EQ(news(), "");
  EXPECT_TRUE(random.exhausted());
}

TEST_F(MidgetBrawlTest, OncePerDay) {
  begin(brawler(5));
  tried_before();
  type("Y" + more);
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_EQ(
      shown("\r\n\r\n\r\n  `0Some of the midgets are in the hospital now, thanks to you!\r\n" +
            more_prompt),
      1);
  EXPECT_EQ(plain_sent().find("You look around"), std::string::npos);
  EXPECT_TRUE(random.exhausted());
}

// --- the group and the provocations --------------------------------------------------------------

struct GroupCase {
  std::int16_t level;
  std::uint32_t draw;  // random_below(40)
  std::int32_t midgets;
  char provocation;
  std::string provocation_line;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << "level " << c.level << ", draw " << c.draw << ", " << c.midgets << " midgets";
}

using GroupTest = MidgetBrawlCase<GroupCase>;

// Every charge of the first round hits, so the whole group is down in one round.
TEST_P(GroupTest, TheGroupIsRaisedOnlyBelowFourteen) {
  const GroupCase& c = GetParam();
  begin(brawler(c.level));
  draws(c.draw, 0);
  charges(c.midgets, 0, 0);
  type("Y" + more + c.provocation + more + "C" + more);
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0Provoking a fight!\r\n"), 1);
  EXPECT_EQ(shown(c.provocation_line), 1);
  EXPECT_EQ(shown("\r\n  `0(Press any key to fight `%" + std::to_string(c.midgets) +
                  " `0pissed off circus midgets)\r\n" + more_prompt),
            1);
  EXPECT_EQ(shown("  `0Midgets left`2: `%" + std::to_string(c.midgets) + "\r\n"), 1);
  EXPECT_EQ(shown("`4HIT!"), c.midgets);
  EXPECT_EQ(h.door.player().get(player_field::gold), 500 + 1000 * c.midgets);
  EXPECT_EQ(h.door.player().get(player_field::experience), 7000 + 100 * c.midgets);
  EXPECT_TRUE(random.exhausted());
}

const std::string spat = "  `0Pitttoooo ...   `!SPLAT!\r\n" + more_prompt +
                         "  `2Before you now stands one pissed of circus midget with one huge "
                         "puddle\r\n";
const std::string bricked = "  heads and cracks his skull wide open!\r\n" + more_prompt +
                            "  He staggers around a bit, holding his wound, then passed out in "
                            "puddle\r\n  blood. Shortly after, everyone gets up and charges you!";
const std::string scalped = "  his scalp.\r\n" + more_prompt +
                            "  `2His agonizing cries of pain motivate his buddies to jump on you";
const std::string puked = "  `0Hoargglrghra.. Whooolrgglhrra.. `#BURP `0Gruppppp ..\r\n" +
                          more_prompt + "  `%SPLASH! SPLASH!\r\n" + more_prompt +
                          "  `2They don't look to happy about what you just did!";

INSTANTIATE_TEST_SUITE_P(
    MidgetBrawl, GroupTest,
    ::testing::Values(GroupCase{1, 0, 15, '1', spat}, GroupCase{1, 11, 15, '2', bricked},
                      GroupCase{1, 12, 14, '3', scalped}, GroupCase{1, 13, 15, '4', puked},
                      GroupCase{1, 39, 41, '1', spat}, GroupCase{12, 0, 15, '2', bricked},
                      GroupCase{13, 0, 14, '3', scalped}, GroupCase{14, 0, 15, '4', puked},
                      GroupCase{-40, 39, 15, '1', spat}));

// --- the player's condition ----------------------------------------------------------------------

struct ConditionCase {
  std::uint32_t draw;              // random_below(7): condition_max is draw + 10 at level 0
  std::vector<std::string> shown;  // the status line of each round, as the caller sees it
};

void PrintTo(const ConditionCase& c, std::ostream* os) {
  *os << "draw " << c.draw << ", " << c.shown.size() << " rounds";
}

using ConditionTest = MidgetBrawlCase<ConditionCase>;

// 15 midgets; every round all charges miss and one midget hits (2 off), until the last round,
// in which every charge hits.
TEST_P(ConditionTest, TheMarksAreHalfAndThreeQuartersOfTheStart) {
  const ConditionCase& c = GetParam();
  begin(brawler(0));
  draws(0, c.draw);
  std::string keys = "Y" + more + "2" + more;
  for (std::size_t round = 0; round + 1 < c.shown.size(); ++round) {
    charges(15, 0, 50);
    attacks(1, true);
    attacks(14, false);
    keys += "C" + more;
  }
  charges(15, 0, 49);
  type(keys + "C" + more);
  EXPECT_FALSE(play(midget_brawl));
  for (std::size_t round = 0; round < c.shown.size(); ++round) {
    EXPECT_EQ(shown("  `0Your condition:  " + c.shown[round] +
                    "\r\n  `0Round #: " + std::to_string(round + 1) + "\r\n"),
              1)
        << "round " << round + 1;
  }
  EXPECT_TRUE(random.exhausted());
}

const std::string unhurt = "`0Not a scratch!";
const std::string hurt = "`2A little hurt, you are still tough!";
const std::string injured = "`6Injured somewhat, you can still take 'em!";
const std::string bleeding = "`4Blood is streaming from your forehead ...";

INSTANTIATE_TEST_SUITE_P(MidgetBrawl, ConditionTest,
                         ::testing::Values(
                             // From 16: the marks 12 and 8 are reached exactly.
                             ConditionCase{6, {unhurt, hurt, hurt, injured, injured, bleeding}},
                             // From 15: the marks 11.25 and 7.5 lie between the whole conditions.
                             ConditionCase{5, {unhurt, hurt, injured, injured, bleeding}}));

TEST_F(MidgetBrawlTest, DrunkMidgetsLeaveThePlayerOneBelowTheStart) {
  begin(brawler(0));
  draws(0, 6, 1);
  charges(15, 0, 0);
  type("Y" + more + "2" + more + "C" + more);
  EXPECT_FALSE(play(midget_brawl));
  // Straight on from the provocation's last pause, with no clear screen between.
  EXPECT_EQ(shown(" `0pissed off circus midgets)\r\n" + more_prompt +
                  "  `2Oh No!! The circus midgets have been `#DRINKING `2all day! They look\r\n"
                  "  very tough now! They feel like they are superman, sitting on top of the\r\n"
                  "  world! They won't know better, or when to run off, you have now just\r\n"
                  "  stirred up `415 `2drunken, angry, mis-behaved midgets!\r\n\r\n"
                  "  `!GULP!!\r\n" +
                  more_prompt + "\f"),
            1);
  EXPECT_EQ(shown("  `0Your condition:  " + hurt), 1);
  EXPECT_EQ(plain_sent().find("Not a scratch!"), std::string::npos);
  EXPECT_TRUE(random.exhausted());
}

// --- strength and the hit table ------------------------------------------------------------------

struct ChargeCase {
  std::int16_t strength;
  std::uint32_t power;  // the first charge's power draw
  std::uint32_t roll;   // its hit roll
  bool out_of_range;    // one of the two is beyond its draw's range
  std::int16_t strength_after;
};

void PrintTo(const ChargeCase& c, std::ostream* os) {
  *os << "strength " << c.strength << ", power " << c.power << ", roll " << c.roll;
}

using FirstChargeTest = MidgetBrawlCase<ChargeCase>;

// 15 midgets. The first charge is the case's; the other 14 hit. If it missed, the last midget
// misses the player and falls in the second round.
TEST_P(FirstChargeTest, StrengthSetsTheDieAndPowerTheRange) {
  const ChargeCase& c = GetParam();
  begin(brawler(0, c.strength));
  draws(0, 0);
  rolls({c.power, c.roll});
  charges(14, 0, 0);
  bool first_hits = c.roll < 50;
  if (!first_hits) {
    attacks(1, false);
    charges(1, 0, 0);
  }
  type("Y" + more + "2" + more + "C" + more + "C" + more);
  if (c.out_of_range) {
    EXPECT_THROW(play(midget_brawl), std::logic_error);
    return;
  }
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_EQ(shown("  `0You charge a midget with your `%Close-Line `0and `%...`4HIT!"), 15);
  EXPECT_EQ(shown("  `0You charge a midget with your `%Close-Line `0and `%...`%MISS!"),
            first_hits ? 0 : 1);
  EXPECT_EQ(h.door.player().get(player_field::strength), c.strength_after);
  EXPECT_TRUE(random.exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Dice, FirstChargeTest,
    ::testing::Values(ChargeCase{-5, 1, 0, false, 0}, ChargeCase{-5, 2, 0, true, 0},
                      ChargeCase{0, 1, 0, false, 0}, ChargeCase{20, 2, 0, true, 20},
                      ChargeCase{21, 2, 0, false, 21}, ChargeCase{40, 3, 0, true, 40},
                      ChargeCase{41, 3, 0, false, 41}, ChargeCase{80, 4, 0, true, 80},
                      ChargeCase{81, 4, 0, false, 81}, ChargeCase{100, 5, 0, true, 100},
                      ChargeCase{101, 5, 0, false, 101}, ChargeCase{199, 6, 0, true, 199},
                      ChargeCase{200, 6, 0, false, 200}, ChargeCase{299, 7, 0, true, 299},
                      ChargeCase{300, 7, 0, false, 300}, ChargeCase{399, 8, 0, true, 399},
                      ChargeCase{400, 8, 0, false, 400}, ChargeCase{899, 9, 0, true, 899},
                      ChargeCase{900, 9, 0, false, 900}, ChargeCase{32767, 10, 0, true, 32767}));

// Strength 900 rolls the die of 10, so every power from 1 to 10 can come up: the highest roll of
// each power's range misses, one more is beyond the draw.
INSTANTIATE_TEST_SUITE_P(
    HitTable, FirstChargeTest,
    ::testing::Values(ChargeCase{900, 0, 89, false, 900}, ChargeCase{900, 0, 90, true, 900},
                      ChargeCase{900, 1, 99, false, 900}, ChargeCase{900, 1, 100, true, 900},
                      ChargeCase{900, 2, 89, false, 900}, ChargeCase{900, 2, 90, true, 900},
                      ChargeCase{900, 3, 84, false, 900}, ChargeCase{900, 3, 85, true, 900},
                      ChargeCase{900, 4, 79, false, 900}, ChargeCase{900, 4, 80, true, 900},
                      ChargeCase{900, 5, 74, false, 900}, ChargeCase{900, 5, 75, true, 900},
                      ChargeCase{900, 6, 72, false, 900}, ChargeCase{900, 6, 73, true, 900},
                      ChargeCase{900, 7, 70, false, 900}, ChargeCase{900, 7, 71, true, 900},
                      ChargeCase{900, 8, 69, false, 900}, ChargeCase{900, 8, 70, true, 900},
                      ChargeCase{900, 9, 67, false, 900}, ChargeCase{900, 9, 68, true, 900},
                      // Below 50 hits, 50 misses.
                      ChargeCase{900, 9, 49, false, 900}, ChargeCase{900, 9, 50, false, 900}));

// --- berserk -------------------------------------------------------------------------------------

// Strength 900 (the die of 10): the power draw 9 is power 12 under berserk, whose range is 90;
// without berserk it would be power 10, whose range is 68.
TEST_F(MidgetBrawlTest, BerserkLastsForTheRestOfTheBrawl) {
  begin(brawler(0, 900));
  draws(0, 0);  // 15 midgets, condition 10
  // Round 1, Berserk: 12 down, 3 left; one of them hits (4 off: 6 left).
  charges(12, 9, 39);
  charges(3, 9, 40);
  attacks(1, true);
  attacks(2, false);
  // Round 2, Headbash: the range is still 90 and a hit still needs below 40; two hits knock the
  // player out.
  rolls({9, 89, 9, 40, 9, 39});
  attacks(1, true, 14);
  attacks(1, true, 4);
  type("Y" + more + "3" + more + "B" + more + "H" + more);
  EXPECT_TRUE(play(midget_brawl));
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `0BERSERKER!\r\n"), 1);
  EXPECT_EQ(shown("  crumble it with your bare hands! You feel `0UNSTOPPABLE!`2\r\n" + more_prompt +
                  "  You begin violently swinging in a hastened rage, leaving yourself\r\n"),
            1);
  EXPECT_EQ(shown("  `0You charge a midget with your `%BERSERKER FURY `0and `%...`4HIT!"), 12);
  EXPECT_EQ(shown("  `0You charge a midget with your `%BERSERKER FURY `0and `%...`%MISS!"), 3);
  EXPECT_EQ(shown("  `0Your condition:  " + injured + "\r\n  `0Round #: 2\r\n"), 1);
  EXPECT_EQ(shown("  cracking sound makes you thirsty for more `4BLOOD`0!\r\n\r\n\r\n"
                  "  `%CRUNCH `0... `%CRACK `0...\r\n"),
            1);
  EXPECT_EQ(shown("  `0You charge a midget with your `%Headbash `0and `%...`%MISS!"), 2);
  EXPECT_EQ(shown("  `0You charge a midget with your `%Headbash `0and `%...`4HIT!"), 1);
  EXPECT_EQ(shown("  `0A midget attacks with a(n) `%Cartwheel Kick `0and `%...`4HITS!"), 1);
  EXPECT_EQ(shown("  `0A midget attacks with a(n) `%Dropkick `0and `%...`4HITS!\r\n"
                  "\r\n\r\n\r\n  `#Umpmglhgph ...\r\n"),
            1);
  EXPECT_TRUE(random.exhausted());
}

// --- victory -------------------------------------------------------------------------------------

TEST_F(MidgetBrawlTest, GainsStopAtTheFieldsLimit) {
  constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
  begin(brawler(0, 50, top - 1000, top - 1));
  draws(0, 0);
  charges(15, 0, 0);
  type("Y" + more + "1" + more + "G" + more);
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_EQ(shown("  `0A Grand Total of `%1500 `0Experience and `%15000 `0Gold!"), 1);
  EXPECT_EQ(h.door.player().get(player_field::gold), top);
  EXPECT_EQ(h.door.player().get(player_field::experience), top);
  EXPECT_TRUE(random.exhausted());
}

// 41 midgets, condition 17, strength 50 (die of 4). Round 1, Close-Line: 21 hits and 20 misses;
// the 20 left all miss, their names taken in turn. Round 2, Grab: all 20 hit. Every key is one
// the brawl waits for.
TEST_F(MidgetBrawlTest, AWholeBrawlOfFortyOneRunsThroughItsPages) {
  begin(brawler(1));
  draws(39, 6);
  std::vector<bool> round_1;
  for (int i = 0; i < 41; ++i) {
    bool hit = i % 2 == 1 || i == 40;
    round_1.push_back(hit);
    rolls({static_cast<std::uint32_t>(i % 4), hit ? 0u : 89u});
  }
  ASSERT_EQ(std::count(round_1.begin(), round_1.end(), true), 21);
  for (std::uint32_t i = 0; i < 20; ++i) attacks(1, false, i % 15);
  charges(20, 3, 49);
  // The intro, spitting (two) and the closing pause; round 1: the attack screen, four pages of
  // charges, the count of those left, two pages of attacks (two pauses each), the end of the
  // attacks; round 2: the attack screen, two pages of charges, all down; the victory's two.
  type("Y " + std::string("1   ") + "C" + std::string(11, ' ') + "G" + std::string(4, ' ') + "  ");
  EXPECT_FALSE(play(midget_brawl));
  EXPECT_TRUE(random.exhausted());

  EXPECT_EQ(shown("  `0<`2MORE`0>`2"), 21);
  EXPECT_EQ(plain_sent().find("<More>"), std::string::npos);

  // Every charge and attack in order, none lost at a page break.
  std::vector<std::string> expected_charges;
  for (bool hit : round_1) {
    expected_charges.push_back(std::string("  You charge a midget with your Close-Line and ...") +
                               (hit ? "HIT!" : "MISS!"));
  }
  for (int i = 0; i < 20; ++i) {
    expected_charges.push_back("  You charge a midget with your Grab 'n' Toss and ...HIT!");
  }
  EXPECT_EQ(lines_with("You charge"), expected_charges);
  const char* names[] = {"Ankle Bite",  "Knee Smash",     "Toe Pull",      "Uppercut",
                         "Dropkick",    "Tackle",         "Bodyslam",      "Pile Driver",
                         "Figure-Four", "Aussie Leglock", "Nerve Pinch",   "Body Punch",
                         "Slap",        "Tongue Rip",     "Cartwheel Kick"};
  std::vector<std::string> expected_attacks;
  for (int i = 0; i < 20; ++i) {
    expected_attacks.push_back(std::string("  A midget attacks with a(n) ") + names[i % 15] +
                               " and ...MISSES!");
  }
  EXPECT_EQ(lines_with("A midget attacks"), expected_attacks);
  EXPECT_EQ(shown("  `0A midget attacks with a(n) `%Slap `0and `%...`%MISSES!"), 1);

  // Pages of charges: 9 on the first, 10 on each after.
  EXPECT_EQ(shown("\r\n" + more_prompt + "\f\r\n\r\n\r\n  `0You charge a midget"), 6);
  // Pages of attacks: a pause, a clear screen, two empty lines and a pause again.
  EXPECT_EQ(
      shown("`%MISSES!\r\n" + more_prompt + "\f\r\n\r\n" + more_prompt + "  `0A midget attacks"),
      2);
  std::vector<int> charges_per_page, attacks_per_page;
  std::string all = plain_sent();
  std::size_t start = all.find('\f');
  while (start != std::string::npos) {
    std::size_t end = all.find('\f', start + 1);
    std::string page = all.substr(start, end == std::string::npos ? end : end - start);
    auto count = [&](const std::string& what) {
      int n = 0;
      for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1))
        ++n;
      return n;
    };
    charges_per_page.push_back(count("You charge"));
    attacks_per_page.push_back(count("A midget attacks"));
    start = end;
  }
  // Agreeing, provoking, status, 9 + 10 + 10 + 10 + 2 charges then 9 + 10 + 1 attacks, status,
  // 9 + 10 + 1 charges, the victory.
  EXPECT_EQ(charges_per_page, (std::vector<int>{0, 0, 0, 9, 10, 10, 10, 2, 0, 0, 0, 9, 10, 1, 0}));
  EXPECT_EQ(attacks_per_page, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 9, 10, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(shown("\r\n\r\n  `2After you finish taking some of them out this round, they regroup "
                  "and\r\n  begin to charge you!\r\n\r\n  `0(`%20 remain`0)\r\n" +
                  more_prompt),
            1);

  EXPECT_EQ(shown("  `0Midgets left`2: `%41\r\n"), 1);
  EXPECT_EQ(shown("  `0Midgets left`2: `%20\r\n"), 1);
  EXPECT_EQ(shown("  `0Round #: 2\r\n"), 1);
  EXPECT_EQ(shown("\f\r\n\r\n\r\n  `%Stomping the midgets!\r\n"), 3);
  EXPECT_EQ(
      shown("  `0Hooray! Hooray! You managed to somehow knock them all out!\r\n" + more_prompt +
            "  `%100 `0Experience and `%1000 `0Gold for each midget comes to ...\r\n\r\n"
            "  `0A Grand Total of `%4100 `0Experience and `%41000 `0Gold!\r\n\r\n" +
            more_prompt),
      1);
  EXPECT_EQ(h.door.player().get(player_field::experience), 7000 + 4100);
  EXPECT_EQ(h.door.player().get(player_field::gold), 500 + 41000);
  EXPECT_EQ(news().find("  `0The circus midgets got beat up! `$Zed `0was seen fleeing from the "
                        "crime scene.\r\n"),
            0u);
  EXPECT_EQ(m.visitor().trouble_count(), 0);
}

// --- defeat --------------------------------------------------------------------------------------

struct DefeatCase {
  std::uint8_t difficulty;
  bool hard;
};

void PrintTo(const DefeatCase& c, std::ostream* os) {
  *os << "difficulty " << int{c.difficulty};
}

using DefeatTest = MidgetBrawlCase<DefeatCase>;

// Condition 10; the first midget misses, the next five hit, and the fifth hit leaves exactly 0.
TEST_P(DefeatTest, AKnockOutEndsTheVisit) {
  const DefeatCase& c = GetParam();
  begin(brawler(0), c.difficulty);
  draws(0, 0);
  charges(15, 0, 50);
  attacks(1, false);
  attacks(5, true, 2);
  type("Y" + more + "4" + more + "C" + more);
  EXPECT_TRUE(play(midget_brawl));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown("`4HITS!"), 5);
  EXPECT_EQ(news().find("  `0Zed got knocked out by some angered midgets.\r\n"), 0u);
  std::string knocked_out =
      "  `0A midget attacks with a(n) `%Toe Pull `0and `%...`4HITS!\r\n"
      "\r\n\r\n\r\n  `#Umpmglhgph ...\r\n\r\n  `4DEFEAT! `0You fool, you pick a fight and "
      "lose!\r\n" +
      more_prompt;
  // The visitor record reaches the disk at the exit step; the player record is written back.
  const VisitorRecord& v = m.visitor();
  PlayerRecord p = stored_player();
  EXPECT_EQ(stored_visitor().get(VisitorRecord::midgets_tried), 1);
  if (c.hard) {
    EXPECT_EQ(shown(knocked_out +
                    "  `2The last thing you remember is being frisked and being dragged off\r\n"
                    "  somewhere, being forced to do something you don't wanna do.\r\n" +
                    more_prompt),
              1);
    EXPECT_EQ(v.trouble_count(), 0);
    EXPECT_EQ(v.get(VisitorRecord::in_town), 0);
    EXPECT_EQ(p.get(player_field::gold), 0);
  } else {
    EXPECT_EQ(shown(knocked_out + "  `2Remarkably all your belongings are still there.\r\n" +
                    more_prompt),
              1);
    EXPECT_EQ(v.trouble_count(), 1);
    EXPECT_EQ(v.get(VisitorRecord::in_town), 1);
    EXPECT_EQ(p.get(player_field::gold), 500);
  }
  EXPECT_EQ(p.get(player_field::strength), 50);
}

INSTANTIATE_TEST_SUITE_P(MidgetBrawl, DefeatTest,
                         ::testing::Values(DefeatCase{1, false}, DefeatCase{2, false},
                                           DefeatCase{3, true}, DefeatCase{0, false},
                                           DefeatCase{4, false}, DefeatCase{255, false}));

TEST_F(MidgetBrawlTest, TheClampedStrengthIsWrittenBackAtTheEnd) {
  begin(brawler(0, -300), 2);
  draws(0, 0);
  charges(15, 1, 50);
  attacks(5, true);
  type("Y" + more + "1" + more + "C" + more);
  EXPECT_TRUE(play(midget_brawl));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(stored_player().get(player_field::strength), 0);
}

}  // namespace
}  // namespace vel
