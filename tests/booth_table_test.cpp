// The booth table and the tent menus are two lists; this walks them so they cannot drift apart,
// and runs every booth the table names to see that each key opens its own booth.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "attractions/booths.hpp"
#include "shell/menus.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

TEST(BoothTable, EveryBoothKeyIsOfferedByItsTentsMenu) {
  for (const Booth& booth : booths()) {
    auto menu = tent_menu(booth.tent);
    bool offered = std::any_of(menu.begin(), menu.end(),
                               [&](const MenuEntry& e) { return e.key == booth.key; });
    EXPECT_TRUE(offered) << "booth key " << booth.key;
    EXPECT_NE(booth.key, leave_key);
  }
}

TEST(BoothTable, EveryMenuKeyButLeaveHasExactlyOneBooth) {
  auto table = booths();
  for (Tent tent : {Tent::blue, Tent::green, Tent::pink}) {
    for (const MenuEntry& entry : tent_menu(tent)) {
      auto n = std::count_if(table.begin(), table.end(),
                             [&](const Booth& b) { return b.tent == tent && b.key == entry.key; });
      EXPECT_EQ(n, entry.key == leave_key ? 0 : 1) << "menu key " << entry.key;
    }
  }
}

// Each entry's line names its own key, as "[K]".
TEST(BoothTable, EachMenuLineShowsItsKey) {
  for (Tent tent : {Tent::blue, Tent::green, Tent::pink}) {
    for (const MenuEntry& entry : tent_menu(tent)) {
      EXPECT_NE(std::string(entry.text).find(std::string("[`0") + entry.key + "`2]"),
                std::string::npos)
          << entry.text;
    }
  }
}

// The start of every booth screen, as the booths are meant to draw it.
std::string heading(const std::string& title) {
  return "\f\r\n\r\n\r\n" + title + "\r\n" + test::separator_rule + "\r\n\r\n\r\n";
}

struct Wiring {
  Tent tent;
  char key;
  std::string first_screen;  // its heading and what follows it at once
};

void PrintTo(const Wiring& c, std::ostream* os) {
  const char* tents[] = {"Blue", "Green", "Pink"};
  *os << tents[static_cast<int>(c.tent)] << " Tent, key " << c.key;
}

const Wiring wirings[] = {
    {Tent::blue, 'S',
     heading("  `0Shaving the Bearded Lady") +
         "  `0Really shave her? She looks kind of BIG! `2[`0Y`2,`0N`2]"},
    {Tent::blue, 'L',
     heading("  `0Loosening thy tent stakes") +
         "  `2This can get pretty bloody, the circus gaurds are highly\r\n"},
    {Tent::blue, 'M',
     heading("  `0Stomping the midgets!") + "  `0Really stomp them? `2[`0Y`2,`0N`2]"},
    {Tent::blue, 'X',
     heading("  `0Lacing the Elephants food with Exlax") + "  `0Really do this? [`2Y`0,`2N`0] "},
    {Tent::green, 'F',
     heading("  `0The Fire of Desire") +
         "  `2You step up to a booth with a huge bonfire in the middle. The \r\n"},
    {Tent::green, 'P',
     heading("  `8 Thievery") +
         "  `2You see a dozen people standing around, looking at various things.\r\n"},
    {Tent::green, 'A',
     heading("  `0Axe Throwing Competition") +
         "  `2You see someone pick up a huge axe and chuck it as far as he can\r\n"},
    {Tent::pink, 'C',
     heading("  `0Examining the pottery") +
         "  `2Several mimes are strolling about, strutting their stuff in front\r\n"},
    {Tent::pink, 'D',
     heading("  `0Contributing to the circus") +
         "  `2You look at the mime dressed up with wierd looking colored tassles\r\n"},
};

class BoothWiring : public test::BoothTest, public ::testing::WithParamInterface<Wiring> {};

// N turns down every booth that asks first, Q leaves the two that offer a menu: whichever booth
// the key opens, it returns at once.
TEST_P(BoothWiring, TheKeyOpensItsOwnBooth) {
  const Wiring& w = GetParam();
  begin(test::sample_player("Zed"));
  auto table = booths();
  auto entry = std::find_if(table.begin(), table.end(),
                            [&](const Booth& b) { return b.tent == w.tent && b.key == w.key; });
  ASSERT_NE(entry, table.end()) << "no booth on " << w.key;
  type("NQ");
  EXPECT_EQ(h.run([&] { entry->run(m); }), 0);
  EXPECT_EQ(shown(w.first_screen), 1) << "key " << w.key << " opened:\n" << plain_sent();
  EXPECT_EQ(plain_sent().find('\f'), 0u) << "the booth's screen is the first thing shown";
}

std::string wiring_name(const testing::TestParamInfo<Wiring>& param) {
  const char* tent_names[] = {"Blue", "Green", "Pink"};
  return tent_names[static_cast<int>(param.param.tent)] + std::string(1, param.param.key);
}

INSTANTIATE_TEST_SUITE_P(AllNine, BoothWiring, testing::ValuesIn(wirings), wiring_name);

}  // namespace
}  // namespace vel
