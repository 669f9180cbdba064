// The booth table and the tent menus are two lists; this walks them so they cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "attractions/booths.hpp"
#include "shell/menus.hpp"

namespace vel {
namespace {

TEST(BoothTable, EveryBoothKeyIsOfferedByItsTentsMenu) {
  for (const Booth& booth : booths()) {
    auto menu = tent_menu(booth.tent);
    bool offered = std::any_of(menu.begin(), menu.end(),
                               [&](const MenuEntry& e) { return e.key == booth.key; });
    EXPECT_TRUE(offered) << "booth key " << booth.key;
    EXPECT_NE(booth.key, leave_key);
    EXPECT_NE(booth.run, nullptr) << "every booth is built: key " << booth.key;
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

}  // namespace
}  // namespace vel
