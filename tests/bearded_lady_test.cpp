// The bearded lady, played through its room: the day's try, the score, the shave and the failure
// on each difficulty, with the caller's keys and every draw scripted.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

const std::string& rule = test::separator_rule;
// Expected twice in a visit: before the question, and again before the taunt once the player has
// said yes.
const std::string title_screen =
    "\f\r\n\r\n\r\n  `0Shaving the Bearded Lady\r\n" + rule + "\r\n\r\n\r\n";
const std::string question = "  `0Really shave her? She looks kind of BIG! `2[`0Y`2,`0N`2]";
using test::more;
const std::string keys = "Y          ";  // yes, then any key at every pause
using test::news_rule;
// Compared with the whole of the news, so a second entry or a missing rule fails the test too.
const std::string sat_on_news = "  `0Zed got sat on by the `0Bearded Lady`2!\r\n" + news_rule;
const std::string shaved_line = "  `0Good Work! As she tromps out of the room she drops 5 Gems!";

// The player fields a case can vary. Tests name just the ones they care about; designated
// initialisers must keep the order of declaration.
struct Lady {
  std::int16_t weapon_number = 5;
  std::int16_t level = 5;
  std::int16_t charm = 20;
  std::int16_t max_hit_points = 40;
  std::int16_t gems = 3;
  std::uint8_t sex = 1;
};

PlayerRecord lady_player(const Lady& l) {
  PlayerRecord p = sample_player("Zed");
  p.set_weapon_name("Rusty Razor");
  p.set(player_field::weapon_number, l.weapon_number);
  p.set(player_field::level, l.level);
  p.set(player_field::charm, l.charm);
  p.set(player_field::max_hit_points, l.max_hit_points);
  p.set(player_field::gems, l.gems);
  p.set(player_field::sex, l.sex);
  // Both flirt fields start non-zero, so clearing either one shows. Both bytes of 0x0101 are set,
  // which lets a test tell a cleared 16-bit field from one with a single byte cleared.
  p.set(player_field::flirted_barmaid, 0x0101);
  p.set(player_field::flirted_bard, 1);
  return p;
}

class BeardedLadyTest : public test::BoothTest {
 protected:
  // Takes 16-bit fields only; the one-byte flirted_bard is read from the player directly.
  std::int16_t player_get(I16Field f) const { return h.door.player().get(f); }
};

TEST_F(BeardedLadyTest, NoAtTheQuestionLeavesTheDayUntouched) {
  begin(lady_player({}));
  type("N");
  EXPECT_FALSE(play(bearded_lady));
  EXPECT_EQ(shown(title_screen + question), 1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::lady_tried), 0);
  // Neither the copy in memory nor the saved one is marked, so a refusal does not use up the day's
  // try.
  EXPECT_EQ(stored_visitor().get(VisitorRecord::lady_tried), 0);
  EXPECT_EQ(plain_sent().find("Without hesitation"), std::string::npos);
}

TEST_F(BeardedLadyTest, ASecondTryTheSameDayFindsHerGone) {
  begin(lady_player({}));
  // The question is still asked on a second try; the refusal comes after the yes. No draws are
  // scripted, so this path must not make one.
  m.visitor().set(VisitorRecord::lady_tried, 1);
  type(keys);
  EXPECT_FALSE(play(bearded_lady));
  EXPECT_EQ(shown(question +
                  "\r\n\r\n\r\n"
                  "  `0The Bearded Lady is not around. Maybe she was fired because "
                  "of you!\r\n" +
                  more),
            1);
  EXPECT_EQ(plain_sent().find("Without hesitation"), std::string::npos);
  EXPECT_EQ(player_get(player_field::gems), 3);
  EXPECT_EQ(player_get(player_field::charm), 20);
  EXPECT_EQ(news(), "");
}

TEST_F(BeardedLadyTest, TheTryIsSavedBeforeAnythingIsDrawn) {
  begin(lady_player({}));
  type(keys);
  // No draw is scripted, so the first one stops the booth where it stands.
  EXPECT_THROW(play(bearded_lady), std::logic_error);
  // Read from the saved record, not the module's copy: a visit that breaks off at the first draw
  // has already used the day's try.
  EXPECT_EQ(stored_visitor().get(VisitorRecord::lady_tried), 1);
  EXPECT_EQ(shown("  `2Without hesitation, you jump up and grab your`0 Rusty Razor`2!\r\n"
                  "  You start to scrape her face with it.\r\n" +
                  more),
            1);
}

// Weapon and level count from 1 to 12 only; luck and the difficulty bonus make up the rest.
struct ScoreCase {
  // The score is weapon + level + luck + bonus, where the bonus is 8 on difficulty 1, 5 on 2 and 0
  // on 3. A weapon or level outside 1 to 12 adds 0.
  std::int16_t weapon, level;
  std::uint32_t luck;
  std::uint8_t difficulty;
  bool shaved;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a case. The difficulty
// is cast to int because a std::uint8_t would print as a character.
void PrintTo(const ScoreCase& c, std::ostream* os) {
  *os << "weapon " << c.weapon << ", level " << c.level << ", luck " << c.luck << ", difficulty "
      << int(c.difficulty);
}

class BeardedLadyScore : public BeardedLadyTest, public testing::WithParamInterface<ScoreCase> {};

TEST_P(BeardedLadyScore, FifteenOrMoreShavesHer) {
  const ScoreCase& c = GetParam();
  begin(lady_player({.weapon_number = c.weapon, .level = c.level}), c.difficulty);
  type(keys);
  // Luck is drawn first, then the taunt; 2 picks the Santa line below. The taunt is drawn whether
  // or not the shave succeeds.
  rolls({c.luck, 2});
  // The result is not checked here, as it differs between the failing cases: on difficulty 3 a
  // failure ends the visit, on 1 and 2 with charm 20 it does not.
  play(bearded_lady);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(title_screen + "  `%\"`0Santa went out of style years back!`%\"\r\n" + more), 1);
  EXPECT_EQ(shown(shaved_line), c.shaved ? 1 : 0);
  // The shave adds 5 gems to the starting 3.
  EXPECT_EQ(player_get(player_field::gems), c.shaved ? 8 : 3);
  EXPECT_EQ(news(), c.shaved ? "" : sat_on_news);
}

// The cases sit closely around 15. A weapon of -4 with level 10 on difficulty 2 gives 0 + 10 + 0 +
// 5 = 15; were the negative number added, it would be 11 and fail. With neither weapon nor level
// counting, luck 10 reaches 15 on difficulty 2 but only 10 on difficulty 3.
INSTANTIATE_TEST_SUITE_P(Cases, BeardedLadyScore,
                         testing::Values(ScoreCase{5, 2, 0, 1, true},    // 5 + 2 + 0 + 8 = 15
                                         ScoreCase{5, 1, 0, 1, false},   // 14
                                         ScoreCase{3, 2, 5, 2, true},    // 3 + 2 + 5 + 5
                                         ScoreCase{3, 2, 4, 2, false},   // 14
                                         ScoreCase{12, 12, 0, 3, true},  // 12 and 12 still count
                                         ScoreCase{13, 1, 1, 3, false},  // weapon 13: 0 + 1 + 1
                                         ScoreCase{0, 12, 2, 3, false},  // weapon 0: 0 + 12 + 2
                                         ScoreCase{0, 12, 3, 3, true},
                                         ScoreCase{-4, 10, 0, 2, true},   // a negative weapon: 0
                                         ScoreCase{1, 13, 1, 3, false},   // level 13: 1 + 0 + 1
                                         ScoreCase{12, 13, 3, 3, true},   // 12 + 0 + 3
                                         ScoreCase{12, 13, 2, 3, false},  // 14
                                         ScoreCase{0, 13, 10, 2, true},   // only luck 10 on Normal
                                         ScoreCase{0, 13, 9, 2, false},
                                         ScoreCase{13, 13, 10, 3, false}));  // Hard: never

// Weapon 12 and level 12 would make 24 on a known difficulty, yet here she wins. The player loses
// nothing, and the visit goes on.
TEST_F(BeardedLadyTest, AnUnknownDifficultyDrawsNoLuckAndFails) {
  begin(lady_player({.weapon_number = 12, .level = 12, .charm = 20}), 4);
  type(keys);
  rolls({0});  // the taunt only
  EXPECT_FALSE(play(bearded_lady));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(news(), sat_on_news);
  EXPECT_EQ(player_get(player_field::charm), 20);
  EXPECT_EQ(m.visitor().trouble_count(), 0);
  EXPECT_EQ(
      shown(title_screen + "  `%\"`0Stand still, you worthless one-eyed FREAK!`%\"\r\n" + more), 1);
}

// A failed shave: charm and max hit points before and after. ends is the value the booth returns,
// true when the visit is over.
struct FailureCase {
  std::uint8_t difficulty;
  std::int16_t charm, max_hit_points;
  std::int16_t charm_after, max_hit_points_after;
  bool ends;
  std::string ending;  // what follows the sitting, up to the last pause
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "difficulty " << int(c.difficulty) << ", charm " << c.charm << ", max hit points "
      << c.max_hit_points;
}

// Difficulty 1 or 2 with charm of 10 or more: one charm is lost and the visit goes on.
const std::string keeps_going = "  `0(`%You lose 1 charm!)\r\n" + more;
// Difficulty 1 or 2 with charm below 10: charm rises by one instead, and the visit ends.
const std::string fades = "  `2You are too ugly to possibly look worse then you do now!\r\n" +
                          more +
                          "\r\n\r\n\r\n\r\n"
                          "  `2As a matter of fact, you begin to look `0BETTER `2now!\r\n\r\n\r\n"
                          "  `8Fade ...\r\n" +
                          more;
// Difficulty 3, whatever the charm: the visit ends, with charm and max hit points lowered no
// further than 0 and 15.
const std::string darkness = "  `0(You lose `%1 `0Charm and `%1 `0max hitpoint)\r\n" + more +
                             "\r\n\r\n  `2Perhaps when your higher level? `8Darkness ...`2\r\n" +
                             more;

class BeardedLadyFailure : public BeardedLadyTest,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(BeardedLadyFailure, CostsCharmAndMostlyTheVisit) {
  const FailureCase& c = GetParam();
  // Weapon 0 and level 0 add nothing, so with luck 0 the score is at most the bonus of 8 and each
  // case fails.
  begin(lady_player(
            {.weapon_number = 0, .level = 0, .charm = c.charm, .max_hit_points = c.max_hit_points}),
        c.difficulty);
  // Starts at 1, so the 2 expected below shows that the count is added to and not just set.
  m.visitor().set_trouble_count(1);
  type(keys);
  // Luck is drawn only on difficulties 1 to 3; the taunt's draw follows on every difficulty. A
  // draw too many or too few fails the test.
  if (c.difficulty >= 1 && c.difficulty <= 3) rolls({0});
  rolls({1});
  EXPECT_EQ(play(bearded_lady), c.ends);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(news(), sat_on_news);
  const std::string sitting =
      "  `#You are too weak for the likes of her!\r\n\r\n\r\n"
      "  `2She overpowers you and then rolls you over and sits on you.\r\n" +
      more +
      "\r\n\r\n  You gasp and struggle and fight for air, my god she must weigh\r\n"
      "  seven hundred pounds at least! You look and feel miserable.\r\n\r\n\r\n";
  // Joined into one string, so the ending must follow the sitting directly.
  EXPECT_EQ(shown(sitting + c.ending), 1);
  // Makes sure no other ending was shown as well. For an unknown difficulty the ending is empty,
  // so all three must be absent.
  for (const std::string* other : {&keeps_going, &fades, &darkness}) {
    if (*other != c.ending) {
      EXPECT_EQ(shown(*other), 0);
    }
  }
  EXPECT_EQ(player_get(player_field::charm), c.charm_after);
  EXPECT_EQ(player_get(player_field::max_hit_points), c.max_hit_points_after);
  // Trouble is counted only when the failure ends the visit.
  EXPECT_EQ(m.visitor().trouble_count(), c.ends ? 2 : 1);
  if (c.ends) {
    // Both records are on file when the visit ends here.
    EXPECT_EQ(stored_visitor().trouble_count(), 2);
    EXPECT_EQ(stored_player().get(player_field::charm), c.charm_after);
    EXPECT_EQ(stored_player().get(player_field::max_hit_points), c.max_hit_points_after);
  }
}

// Charm 9 and 10 lie on either side of the change between fading and going on. On difficulty 3 the
// limits also lift values below them: charm -5 becomes 0 and max hit points 10 become 15, while 17
// becomes 16. Charm 300 falls to 299, so no smaller upper limit applies, and -3 rises to -2.
INSTANTIATE_TEST_SUITE_P(Cases, BeardedLadyFailure,
                         testing::Values(FailureCase{1, 10, 40, 9, 40, false, keeps_going},
                                         FailureCase{2, 10, 40, 9, 40, false, keeps_going},
                                         FailureCase{2, 300, 40, 299, 40, false, keeps_going},
                                         FailureCase{1, 9, 40, 10, 40, true, fades},
                                         FailureCase{2, 9, 40, 10, 40, true, fades},
                                         FailureCase{2, -3, 40, -2, 40, true, fades},
                                         FailureCase{3, 0, 16, 0, 15, true, darkness},
                                         FailureCase{3, 10, 15, 9, 15, true, darkness},
                                         FailureCase{3, -5, 10, 0, 15, true, darkness},
                                         FailureCase{3, 1, 17, 0, 16, true, darkness},
                                         FailureCase{0, 5, 40, 5, 40, false, ""},
                                         FailureCase{9, 5, 40, 5, 40, false, ""}));

// The flirt fields expected after a shave: 0 where the flirt was made possible again, the starting
// value where it was left alone. line is empty when no flirt is offered.
struct FlirtCase {
  std::uint8_t sex;
  std::int16_t barmaid_after;
  std::uint8_t bard_after;
  std::string line;
};

void PrintTo(const FlirtCase& c, std::ostream* os) {
  *os << "sex " << int(c.sex);
}

class BeardedLadyFlirt : public BeardedLadyTest, public testing::WithParamInterface<FlirtCase> {};

TEST_P(BeardedLadyFlirt, AShaveGivesGemsAndAFlirtBySex) {
  const FlirtCase& c = GetParam();
  // 12 + 12 reaches the score without luck or bonus, so the shave succeeds even on difficulty 3.
  begin(lady_player({.weapon_number = 12, .level = 12, .gems = 10, .sex = c.sex}), 3);
  type(keys);
  rolls({0, 1});
  EXPECT_FALSE(play(bearded_lady));
  EXPECT_TRUE(random.exhausted());
  // The scene is matched as one string from title to last pause, so an extra line anywhere in it
  // fails. With an empty line the pause follows the "somewhat sexy" text at once.
  EXPECT_EQ(shown(title_screen +
                  "  `%\"`0Ayyyeeeeee! You'll look better with a 5 o'clock "
                  "shadow!`%\"\r\n" +
                  more +
                  "\r\n\r\n"
                  "  `3You laugh as you tug on her beard even harder. Finally, she\r\n"
                  "  submits to the pain and you shave her clean.\r\n\r\n\r\n"
                  "  `3You swear you will gut her like a bloody stock pig if she\r\n"
                  "  tells on you.\r\n" +
                  more + "\r\n\r\n\f\r\n\r\n\r\n" + shaved_line + "\r\n" + rule +
                  "\r\n\r\n\r\n"
                  "  `2After looking at her, you think she looks somewhat sexy now.\r\n\r\n\r\n" +
                  c.line + more),
            1);
  EXPECT_EQ(player_get(player_field::gems), 15);
  EXPECT_EQ(player_get(player_field::flirted_barmaid), c.barmaid_after);
  // One byte is checked apart from the field: it is 1 in the untouched 0x0101 and must be 0 after
  // clearing.
  EXPECT_EQ(h.door.player().bytes[126], c.barmaid_after == 0 ? 0 : 1);
  EXPECT_EQ(h.door.player().get(player_field::flirted_bard), c.bard_after);
  EXPECT_EQ(news(), "");
  EXPECT_EQ(m.visitor().trouble_count(), 0);
}

// Sex 0 clears the barmaid field and 5 the bard field; 1, 4 and 255 clear neither. The match is
// exact, so the single leading space of the Bard line matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeardedLadyFlirt,
    testing::Values(FlirtCase{0, 0, 1, "  `0You feel like flirting with the `#Barmaid`0.\r\n"},
                    FlirtCase{5, 0x0101, 0, " `0You feel like flirting with the Bard`0.\r\n"},
                    FlirtCase{1, 0x0101, 1, ""}, FlirtCase{4, 0x0101, 1, ""},
                    FlirtCase{255, 0x0101, 1, ""}));

// 32764 + 5 is 32769, past the top of a 16-bit signed field; without the stop at 32767 it would
// wrap to -32767.
TEST_F(BeardedLadyTest, GemsStopAtTheirLargestValue) {
  begin(lady_player({.weapon_number = 12, .level = 12, .gems = 32764}), 1);
  type(keys);
  rolls({10, 0});
  EXPECT_FALSE(play(bearded_lady));
  EXPECT_EQ(player_get(player_field::gems), 32767);
}

}  // namespace
}  // namespace vel
