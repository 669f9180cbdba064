// What the Green Tent's three booths share: each is for one class, and one of them a day.
#include "attractions/green_tent.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "support/booth_fixture.hpp"
#include "support/green_tent_players.hpp"

namespace vel {
namespace {

using test::more;

// Builds the opening bytes each booth screen is compared with, so a test can append the next
// expected line and match both as one unbroken run.
std::string screen_start(const std::string& title) {
  std::string rule = "`$  ";
  for (int i = 0; i < 36; ++i) rule += "-=";
  // The 36 pairs make 72 characters; this closing dash makes the rule 73 long and lets it end as
  // it begins.
  rule += "-";
  return "\f\r\n\r\n\r\n" + title + "\r\n" + rule + "\r\n\r\n\r\n";
}

constexpr const char* refusal_first =
    "  `2You figure you would be a fool to do this, as you are not\r\n";

// Holds all that differs between the booths, so each test body is written once and run over them.
struct GreenBooth {
  const char* name;
  void (*run)(BoothRoom&);
  std::uint8_t class_id;    // the class it is for
  const char* refusal;      // the second line of its refusal
  const char* title;        // of the screen after Y
  const char* closed;       // once the day's booth has been tried
  const char* after_class;  // the first line past the class check
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// parameter as a bare address.
void PrintTo(const GreenBooth* booth, std::ostream* os) {
  *os << booth->name;
}

const GreenBooth fire{"Fire",
                      fire_of_desire,
                      2,
                      "  interested in the ways of the `0Mystic`2!",
                      "  `0The Fire of Desire",
                      "  `0It's not open right now, try something else.",
                      "  `2The young man at the booth taps his cane on a wooden box"};
const GreenBooth pick{"Pickpocketing", pickpocketing, 3,
                      "  interested in the ways of the `0Thief`2!", "  `8Thievery",
                      "  `0No one is around, try something else.",
                      // the try is saved first, and two lines added
                      "\r\n\r\n  `2You sneak upon some unsuspecting fellow and try not bump him"};
const GreenBooth axe{"Axe",
                     axe_throwing,
                     1,
                     "  interested in the ways of the `0Death Knight`2!",
                     "  `0Axe Throwing Competition",
                     "  `0'Tis closed.",
                     "  `2A group of hefty warriors chuck their axes and amongst them"};
// The tests tell booths apart by comparing addresses with &fire and &pick, so the table must hold
// pointers to these objects and not copies.
const GreenBooth* const green_booths[] = {&fire, &pick, &axe};

// A player of `class_id` who passes any booth at once: sure to win the throw, to steal on Normal
// with roll 0, and rich enough for the fee.
PlayerRecord player_of_class(std::uint8_t class_id) {
  PlayerRecord p = test::sample_player("Zed", 5000);
  p.set(player_field::class_id, class_id);
  p.set(player_field::skill_death_knight, 10);
  p.set(player_field::skill_mystic, 3);
  p.set(player_field::skill_thief, 3);
  p.set(player_field::level, 0);
  return p;
}

struct ClassCase {
  const GreenBooth* booth;
  std::uint8_t class_id;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << c.booth->name << ", class " << int{c.class_id};
}

class GreenClass : public test::BoothTest, public testing::WithParamInterface<ClassCase> {};

// The refusal comes only after the player says yes: Y answers the question and the space passes
// the MORE below the refusal.
TEST_P(GreenClass, EachBoothRefusesTheOtherTwoClassesAfterYes) {
  const ClassCase& c = GetParam();
  begin(player_of_class(c.class_id));
  type("Y ");
  EXPECT_FALSE(play(c.booth->run));  // no draw is scripted: none may be made
  EXPECT_EQ(shown(screen_start(c.booth->title) + refusal_first + c.booth->refusal + "\r\n" + more),
            1);
  EXPECT_EQ(shown(c.booth->after_class), 0);
  // Checked both in memory and in the stored record: a refusal must not use up the day's one try,
  // which the player may still want for the booth of their own class.
  EXPECT_EQ(m.visitor().get(VisitorRecord::green_tried), 0);
  EXPECT_EQ(stored_visitor().get(VisitorRecord::green_tried), 0);
  EXPECT_EQ(h.door.player().get(player_field::gold), 5000);
}

// Pairs each booth with the two ids from 1 to 3 that are not its own, six cases in all; Fire,
// whose class is 2, gets 1 and 3.
std::vector<ClassCase> refused() {
  std::vector<ClassCase> cases;
  for (const GreenBooth* b : green_booths) {
    for (int id = 1; id <= 3; ++id) {
      if (id != b->class_id) cases.push_back({b, static_cast<std::uint8_t>(id)});
    }
  }
  return cases;
}

// Test names may hold only letters, digits and underscores and must be unique in the suite, hence
// forms like Fire_class1. The id is promoted to int, so it prints as a number and not as a
// character.
std::string case_name(const testing::TestParamInfo<ClassCase>& info) {
  return std::string(info.param.booth->name) + "_class" + std::to_string(info.param.class_id);
}

INSTANTIATE_TEST_SUITE_P(OtherClasses, GreenClass, testing::ValuesIn(refused()), case_name);

class GreenLetThrough : public test::BoothTest, public testing::WithParamInterface<ClassCase> {};

TEST_P(GreenLetThrough, ItsOwnClassAndAnyClassIdOutsideTheThreeGoOn) {
  const ClassCase& c = GetParam();
  begin(player_of_class(c.class_id), 2);
  // Y; then for the fire N at the fee, for the others the pauses to the end.
  if (c.booth == &fire) {
    rolls({0});
    type("Y N");
  } else if (c.booth == &pick) {
    rolls({0});
    type("Y   ");
  } else {
    type("Y    ");
  }
  EXPECT_FALSE(play(c.booth->run));
  // Every scripted draw must have been used, which shows that the booth really went on past the
  // class check.
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(shown(refusal_first), 0);
  EXPECT_EQ(shown(screen_start(c.booth->title) + c.booth->after_class), 1);
}

// Four ids for each booth: its own, and 0, 4 and 255, which lie outside 1 to 3. The check turns
// away the other two known classes, not every id that differs.
std::vector<ClassCase> let_through() {
  std::vector<ClassCase> cases;
  for (const GreenBooth* b : green_booths) {
    // A braced list in a range-for needs a single element type, so the literals are cast to match
    // class_id.
    for (std::uint8_t id : {std::uint8_t{0}, b->class_id, std::uint8_t{4}, std::uint8_t{255}})
      cases.push_back({b, id});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OwnAndUnknownClasses, GreenLetThrough, testing::ValuesIn(let_through()),
                         case_name);

class GreenOneADay : public test::BoothTest,
                     public testing::WithParamInterface<const GreenBooth*> {};

// One booth is played to its end, then all three are visited, the tried one included, to show that
// they share a single daily mark.
TEST_P(GreenOneADay, AfterOneAttemptEveryBoothIsClosedUntilTheNextDay) {
  const GreenBooth& tried = *GetParam();
  begin(player_of_class(tried.class_id), 2);
  if (&tried == &fire) {
    rolls({1, 0});  // score 5: success, then the gold
    type("Y Y     ");
  } else if (&tried == &pick) {
    rolls({0});
    type("Y   ");
  } else {
    type("Y    ");
  }
  // Fatal checks here, because the closed screens below mean nothing unless the attempt was really
  // made.
  ASSERT_FALSE(play(tried.run));
  ASSERT_TRUE(random.exhausted());

  for (const GreenBooth* b : green_booths) {
    SCOPED_TRACE(b->name);
    h.line.sent.clear();
    // A single space is enough: a closed booth asks no question and only waits at its MORE.
    type(" ");
    EXPECT_FALSE(play(b->run));
    // The closed Pickpocketing screen has a space after the colour code that its normal title
    // lacks.
    std::string title = b == &pick ? "  `8 Thievery" : b->title;
    EXPECT_EQ(shown(screen_start(title) + b->closed + "\r\n" + more), 1);
    EXPECT_EQ(shown("Try your luck with this?"), 0);
  }

  // The next day's reset opens them again.
  h.clock.local.day += 1;
  daily_reset(m);
  for (const GreenBooth* b : green_booths) {
    SCOPED_TRACE(b->name);
    h.line.sent.clear();
    // Declining leaves the day's try unused; a Y here could close the booths still to come in this
    // loop.
    type("N");
    EXPECT_FALSE(play(b->run));
    EXPECT_EQ(shown("  `0Try your luck with this? `2[`0Y`2,`0N`2]"), 1);
    EXPECT_EQ(shown(b->closed), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WhicheverIsTriedFirst, GreenOneADay, testing::ValuesIn(green_booths),
                         [](const auto& test_case) { return std::string(test_case.param->name); });

// Gives refuse_class the signature that play takes. BoothClass does not follow the player's class
// ids: 3 is a real class there, but here it has no refusal line of its own.
void refuse_unknown(BoothRoom& room) {
  refuse_class(room, static_cast<BoothClass>(3));
}

class GreenRefusal : public test::BoothTest {};

TEST_F(GreenRefusal, AnUnknownCodeShowsOnlyTheFirstLine) {
  begin(player_of_class(1));
  type(" ");
  EXPECT_FALSE(play(refuse_unknown));
  EXPECT_EQ(shown(std::string(refusal_first) + more), 1);
  // These words occur in the second line of all three refusals, so one search rules out each of
  // them.
  EXPECT_EQ(shown("interested in the ways of the"), 0);
}

}  // namespace
}  // namespace vel
