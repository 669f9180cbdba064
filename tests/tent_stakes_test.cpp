// The tent stakes, played through its room: the day's try, the five guard bears, the maul on
// each difficulty and the tent coming down, with the caller's keys and every draw scripted.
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

// The strings below keep the colour codes, and several tests join them into one long text. A count
// of 1 then proves the order of the screens and that nothing comes between them.
const std::string& rule = test::separator_rule;
const std::string title_screen =
    "\f\r\n\r\n\r\n  `0Loosening thy tent stakes\r\n" + rule + "\r\n\r\n\r\n";
using test::more;
// The longest path here, through the bears, shows six pauses, so ten spaces leave some over. A
// path that gains more than four pauses would need a longer string.
const std::string keys = "Y          ";  // yes, then any key at every pause
using test::news_rule;
// The question is part of the text, so finding it also proves that the title and the warning came
// directly before it.
const std::string warning = title_screen +
                            "  `2This can get pretty bloody, the circus gaurds are highly\r\n"
                            "  trained bears that get rewarded for mauling hoodlums like you.\r\n"
                            "\r\n\r\n"
                            "  `0Really loosen tent stakes? `2[`0Y`2,`0N`2]";
// It opens with the title again: the screen is redrawn after the yes, before the sneaking starts.
const std::string sneaking = title_screen +
                             "  `2You sneak up to a tent, and begin to loosen the stakes.\r\n" +
                             more + "\r\n\r\n  `2Loosening ...\r\n" + more;
// The tests compare this with the whole of news(), so a second entry or a missing rule fails them
// too.
const std::string maul_news =
    "  `0Zed got `4MAULED `2by some gaurd bears at the `$Velmarro`2!\r\n" + news_rule;
const std::string ran_off = "\f\r\n\r\n\r\n  `0Running for your life\r\n" + rule +
                            "\r\n\r\n\r\n"
                            "  `0Woo Woo Hoooo! Woo Hoo!\r\n\r\n"
                            "  `2You take off as fast as you can, hearing the growls of the\r\n"
                            "  enraged bears sent after you, chasing you close behind.\r\n" +
                            more;

// The bears stand in the order they show up and attack. The attacks are in the order of the draw
// that picks them, 0 for Maul Slash to 4 for Body Splash.
const char* const bears[] = {"George", "Fanny", "Butrous", "Serpico", "Horatio"};
const char* const attacks[] = {"Maul Slash", "Bearhug", "Groin Rip", "Head Crunch", "Body Splash"};

// The player's figures before the visit. A test names just the fields it cares about, as in
// {.defence = 0}, and the expectations of 50 gems, 1000 gold and 5000 experience rest on these
// defaults.
struct Stakes {
  std::int16_t defence = 10;
  std::int16_t level = 4;
  std::int16_t gems = 50;
  std::int32_t gold = 1000;
  std::int32_t experience = 5000;
};

// The name must stay Zed, because the expected news lines spell it out.
PlayerRecord stakes_player(const Stakes& s) {
  PlayerRecord p = sample_player("Zed", s.gold);
  p.set(player_field::defence, s.defence);
  p.set(player_field::level, s.level);
  p.set(player_field::gems, s.gems);
  p.set(player_field::experience, s.experience);
  return p;
}

class TentStakesTest : public test::BoothTest {
 protected:
  // The record the door holds in memory. stored_player() is checked beside it where a test must
  // prove that the change was also saved.
  const PlayerRecord& player() const { return h.door.player(); }
};

// The flag is checked both in memory and in the stored record, since either one alone could hide a
// try that was used up by a no.
TEST_F(TentStakesTest, NoAtTheQuestionLeavesTheDayUntouched) {
  begin(stakes_player({}));
  type("N");
  EXPECT_FALSE(play(tent_stakes));
  EXPECT_EQ(shown(warning), 1);
  EXPECT_EQ(m.visitor().get(VisitorRecord::stakes_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::stakes_tried), 0);
  EXPECT_EQ(plain_sent().find("sneak"), std::string::npos);
}

// The flag is set before the room opens, yet the warning and its question still come first, so the
// Y is needed to reach the refusal. No draw is scripted, so the refusal has to come before the
// first one.
TEST_F(TentStakesTest, ASecondTryTheSameDayFindsTheTentsDown) {
  begin(stakes_player({}));
  m.visitor().set(VisitorRecord::stakes_tried, 1);
  type(keys);
  EXPECT_FALSE(play(tent_stakes));
  EXPECT_EQ(shown(warning +
                  "\r\n\r\n\r\n"
                  "  `0Some of the tents are already down, try something else!\r\n" +
                  more),
            1);
  EXPECT_EQ(plain_sent().find("sneak"), std::string::npos);
  EXPECT_EQ(player().get(player_field::gems), 50);
  EXPECT_EQ(news(), "");
}

// A visit that breaks off after the yes has still used up the day's try, because the flag is
// stored before the first draw.
TEST_F(TentStakesTest, TheTryIsSavedBeforeAnythingIsDrawn) {
  begin(stakes_player({}));
  type(keys);
  // No draw is scripted, so the first one stops the booth where it stands.
  EXPECT_THROW(play(tent_stakes), std::logic_error);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::stakes_tried), 1);
}

// Stamina is defence + a draw of 0..50 + the bonus (Easy 20, Normal 14, Hard 1, otherwise none);
// each hit takes 20, and the player is mauled when it reaches 0 or less.
struct FightCase {
  // May be negative, which can cancel the bonus and the draw.
  std::int16_t defence;
  // 1 is Easy, 2 Normal and 3 Hard. The cases use 0 and 4 for values outside that range.
  std::uint8_t difficulty;
  std::uint32_t stamina_draw;
  // Decides whether the player is seen: the cases here use 2 to 4, which all end in the bust,
  // while the success cases use 0 and 1.
  std::uint32_t catch_draw;
  std::vector<std::uint32_t> hits;  // one per bear that attacks
  int mauled_by;                    // the bear's index, or -1 when the player runs off
};

// GoogleTest calls this to describe a failing case. The difficulty goes through int because a
// std::uint8_t would be printed as a character.
void PrintTo(const FightCase& c, std::ostream* os) {
  *os << "defence " << c.defence << ", difficulty " << int(c.difficulty) << ", stamina draw "
      << c.stamina_draw << ", hits";
  for (auto hit : c.hits) *os << ' ' << hit;
}

class TentStakesFight : public TentStakesTest, public testing::WithParamInterface<FightCase> {};

// Plays one whole fight and compares the text from the sneaking to the last blow. The room's
// return value is true for a maul and false when the player gets away.
TEST_P(TentStakesFight, BearsTakeTwentyAHit) {
  const FightCase& c = GetParam();
  begin(stakes_player({.defence = c.defence}), c.difficulty);
  type(keys);
  // The script has to follow the order in which the booth draws: stamina, then the catch, then an
  // attack and a hit for each bear.
  rolls({c.stamina_draw, c.catch_draw});
  // Bear i draws attack (i + 3) mod 5, so no bear uses its own table row.
  for (std::size_t i = 0; i < c.hits.size(); ++i) rolls({std::uint32_t((i + 3) % 5), c.hits[i]});
  const bool mauled = c.mauled_by >= 0;
  EXPECT_EQ(play(tent_stakes), mauled);
  // Nothing may be left over: a fight that stopped a bear too early would leave draws behind, and
  // one that went on too long would run out of them.
  EXPECT_TRUE(random.exhausted());

  std::string gathering = sneaking + "\r\n\r\n  `#Oh no! You've been busted!\r\n" + more +
                          "\r\n\r\n  `%\"`3Get that `4HEATHEN!`%\"\r\n\r\n\r\n"
                          "  `0One of the nearby bear trainers then points to YOU!\r\n" +
                          more + "\r\n\r\n";
  // All five bears are announced even when the first one ends the fight, so this loop doesn't
  // depend on the case.
  for (const char* bear : bears)
    gathering += std::string("  `%") + bear + " `0shows up with an enraged look!\r\n";
  gathering += "\r\n\r\n  `!GULP!\r\n" + more + "\r\n\r\n";
  std::string fight;
  for (std::size_t i = 0; i < c.hits.size(); ++i) {
    // The name follows the draw, not the bear: George (0) draws 3 and uses Head Crunch, Fanny (1)
    // draws 4 and uses Body Splash, and Butrous (2) wraps round to 0 and Maul Slash.
    fight += std::string("  `%") + bears[i] + " `3attacks with a " + attacks[(i + 3) % 5] + " and" +
             (c.hits[i] == 1 ? " `4hits!\r\n" : " `%misses!\r\n");
  }
  EXPECT_EQ(shown(gathering + fight), 1);
  if (mauled) {
    // A check on the case table itself: a miss takes no stamina, so a maul must end on a hit.
    EXPECT_EQ(c.hits.back(), 1u);
    // Joined to the fight, this proves that no further bear attacks after the fatal blow, and that
    // the last words name the attack that landed it.
    EXPECT_EQ(shown(fight + "\r\n\r\n  `#Arghglhhe.. `0that last `4" +
                    attacks[(c.mauled_by + 3) % 5] + " `0was too much!\r\n\r\n\r\n"),
              1);
    EXPECT_EQ(plain_sent().find("Running for your life"), std::string::npos);
    EXPECT_EQ(news(), maul_news);
  } else {
    // Also a check on the table: running off is reached only after each of the five bears has had
    // its turn.
    EXPECT_EQ(c.hits.size(), 5u);
    EXPECT_EQ(shown(fight + ran_off), 1);
    EXPECT_EQ(plain_sent().find("Arghglhhe"), std::string::npos);
    EXPECT_EQ(news(), "");
    // Getting away costs nothing but the day's try: gems, gold, experience and the trouble count
    // stay as they were.
    EXPECT_EQ(player().get(player_field::gems), 50);
    EXPECT_EQ(player().get(player_field::gold), 1000);
    EXPECT_EQ(player().get(player_field::experience), 5000);
    EXPECT_EQ(m.visitor().trouble_count(), 0);
  }
}

// The limit is tried from both sides. Defence 86 with Normal's 14 gives 100, which falls to 80,
// 60, 40, 20 and 0, so the fifth hit mauls; 81 with Easy's 20 gives 101 and ends at 1. With
// defence -30 the stamina starts at 0, yet two misses pass before the third bear mauls, so it is a
// hit that ends the fight and not the low figure alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TentStakesFight,
    testing::Values(FightCase{0, 1, 0, 2, {1}, 0},                  // 20: the first hit mauls
                    FightCase{1, 1, 0, 3, {0, 1, 1}, 2},            // 21 survives one hit
                    FightCase{86, 2, 0, 4, {1, 1, 1, 1, 1}, 4},     // 100: the fifth hit mauls
                    FightCase{81, 1, 0, 2, {1, 1, 1, 1, 1}, -1},    // 101: runs off after five
                    FightCase{0, 3, 50, 2, {1, 0, 1, 0, 1}, 4},     // 51: the third hit mauls
                    FightCase{0, 3, 50, 2, {0, 1, 0, 1, 0}, -1},    // 51 after two hits: 11
                    FightCase{-30, 1, 10, 2, {0, 0, 1}, 2},         // negative defence: 0
                    FightCase{100, 1, 50, 4, {0, 0, 0, 0, 0}, -1},  // all miss
                    FightCase{20, 0, 0, 2, {1}, 0},                 // no bonus: 20
                    FightCase{5, 4, 16, 2, {1, 1}, 1}));            // no bonus: 21

// What a maul costs on each difficulty, from 50 gems and 1000 gold: Normal takes all the gems,
// Hard all the gold, and other values take nothing.
struct MaulCase {
  std::uint8_t difficulty;
  std::int16_t gems_after;
  std::int32_t gold_after;
  std::string lines;
};

const std::string not_frisked = "  `0(`%Luckily they didn't frisk you!`0)\r\n";
// The same words serve for lost gems and lost gold, so only the records tell the two apart.
const std::string robbed =
    "  `2The last thing you remember is seeing a 2-headed transvestite\r\n"
    "  searching your pockets ...\r\n";

void PrintTo(const MaulCase& c, std::ostream* os) {
  *os << "difficulty " << int(c.difficulty);
}

class TentStakesMaul : public TentStakesTest, public testing::WithParamInterface<MaulCase> {};

TEST_P(TentStakesMaul, AMaulMakesTroubleAndEndsTheVisit) {
  const MaulCase& c = GetParam();
  begin(stakes_player({.defence = 0}), c.difficulty);
  // Starting from 1 shows that the maul adds to the count; a booth that merely set it to 1 would
  // pass from 0.
  m.visitor().set_trouble_count(1);
  type(keys);
  // Defence 0 and a draw of 0 leave just the bonus, so one hit is enough on every difficulty.
  rolls({0, 4, 1, 1});  // stamina 20 at most; caught; George's Bearhug hits
  EXPECT_TRUE(play(tent_stakes));
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown("  `%George `3attacks with a Bearhug and `4hits!\r\n\r\n\r\n"
                  "  `#Arghglhhe.. `0that last `4Bearhug `0was too much!\r\n\r\n\r\n" +
                  c.lines + more),
            1);
  // The two endings exclude each other, so the one not expected must not appear.
  EXPECT_EQ(shown(c.lines == robbed ? not_frisked : robbed), 0);
  EXPECT_EQ(news(), maul_news);
  EXPECT_EQ(m.visitor().trouble_count(), 2);
  EXPECT_EQ(player().get(player_field::gems), c.gems_after);
  EXPECT_EQ(player().get(player_field::gold), c.gold_after);
  EXPECT_EQ(player().get(player_field::experience), 5000);
  // The loss must be in the stored record by the time the room returns, not just in memory.
  EXPECT_EQ(stored_player().get(player_field::gems), c.gems_after);
  EXPECT_EQ(stored_player().get(player_field::gold), c.gold_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, TentStakesMaul,
                         testing::Values(MaulCase{1, 50, 1000, not_frisked},
                                         MaulCase{2, 0, 1000, robbed}, MaulCase{3, 50, 0, robbed},
                                         MaulCase{0, 50, 1000, not_frisked},
                                         MaulCase{200, 50, 1000, not_frisked}));

// A try nobody notices: gems rise by the player's level and experience by 1500, each held at the
// top of its field's range.
struct SuccessCase {
  std::uint32_t catch_draw;
  Stakes player;
  std::int16_t gems_after;
  std::int32_t experience_after;
};

void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << "catch draw " << c.catch_draw << ", level " << c.player.level << ", gems " << c.player.gems
      << ", experience " << c.player.experience;
}

class TentStakesSuccess : public TentStakesTest, public testing::WithParamInterface<SuccessCase> {};

TEST_P(TentStakesSuccess, TheTentComesDownForGemsByLevel) {
  const SuccessCase& c = GetParam();
  begin(stakes_player(c.player), 2);
  type(keys);
  // The stamina draw is made even though no fight follows, so it must be scripted ahead of the
  // catch draw.
  rolls({30, c.catch_draw});
  EXPECT_FALSE(play(tent_stakes));
  EXPECT_TRUE(random.exhausted());
  // The message names the full reward even where the cap swallows part of it: at 32765 gems and
  // level 5 it says 5, while the record gains 2.
  EXPECT_EQ(shown(sneaking + "\r\n\r\n" + title_screen +
                  "  `2You rip out the stakes out from the ground and loosen them\r\n"
                  "  up real good.\r\n" +
                  more +
                  "\r\n\r\n"
                  "  `2You sit back and watch the show, noticing the little kids with\r\n"
                  "  with their mothers, wide-eyed and eating cotton candy. Too bad for\r\n"
                  "  them. Moments later the tent collapses on the show, people run off\r\n"
                  "  everywhere. Elephants get spooked and trample half the audience.\r\n"
                  "\r\n\r\n"
                  "  `0Hope you feel good about yourself.\r\n" +
                  more + "\r\n\r\n  `2You find `%" + std::to_string(c.player.level) +
                  " `2gems and you get `%1500 `2experience.\r\n" + more),
            1);
  EXPECT_EQ(plain_sent().find("busted"), std::string::npos);
  EXPECT_EQ(news(),
            "  `0Thanks to Zed, elephants went wild and trampled a dozen\r\n"
            "  people at the `$Velmarro`2.\r\n" +
                news_rule);
  EXPECT_EQ(player().get(player_field::gems), c.gems_after);
  EXPECT_EQ(player().get(player_field::experience), c.experience_after);
  EXPECT_EQ(player().get(player_field::gold), c.player.gold);
  EXPECT_EQ(m.visitor().trouble_count(), 0);
}

// The last two cases reach the caps. 32765 + 5 would be 32770, beyond a 16-bit field, and stays at
// 32767; 2147483000 + 1500 passes the 32-bit limit and stays at 2147483647. In that last case the
// gems go from the default 50 to 53.
INSTANTIATE_TEST_SUITE_P(
    Cases, TentStakesSuccess,
    testing::Values(SuccessCase{0, {.level = 1, .gems = 10}, 11, 6500},
                    SuccessCase{1, {.level = 12, .gems = 0}, 12, 6500},
                    SuccessCase{0, {.level = 5, .gems = 32765}, 32767, 6500},
                    SuccessCase{1, {.level = 3, .experience = 2147483000}, 53, 2147483647}));

}  // namespace
}  // namespace vel
