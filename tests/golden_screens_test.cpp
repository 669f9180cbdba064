// Whole local screens, 80x25 with the status line on row 25, as the sysop sees them: the grounds,
// a tent's menu, a booth's screen and the chat area over the grounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attractions/booth_entries.hpp"
#include "shell/menus.hpp"
#include "support/booth_fixture.hpp"

namespace vel {
namespace {

using test::sample_player;

// Characters in a UTF-8 text.
std::size_t width(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The text and the blanks that bring it up to the column before `column`.
std::string to_column(const std::string& text, std::size_t column) {
  return text + std::string(column - 1 - width(text), ' ');
}

// The status line of a remote caller: the drop file's two texts, the program and the node with
// the line's speed, and the clock at columns 70 to 78 with the whole seconds left (23 minutes,
// 30.5 s of them gone).
const std::string status_row =
    to_column("Sir Test Tester \u25baVLM 2.0 \u25baNode 1 38400", 70) + "    22:29";

// Rows 1 to 24 from the top, each padded to the screen's width (the rows not given are blank),
// then the status line.
std::string screen_of(std::vector<std::string> rows) {
  rows.resize(VirtualScreen::rows - 1);
  rows.push_back(status_row);
  std::string all;
  for (const std::string& row : rows) all += to_column(row, VirtualScreen::columns + 1) + "\n";
  return all;
}

const std::string rule = "  " + [] {
  std::string r;
  for (int i = 0; i < 36; ++i) r += "-=";
  return r + "-";
}();

const std::vector<std::string> grounds = {
    "",
    "",
    "",
    "  *** Staring at the freaks ***",
    "",
    "",
    "  You are standing near the gates, looking in awe as",
    "  everyone is walking around, and entering various booths.",
    "",
    "",
    "  [B] Go to the Blue Tent",
    "  [G] Go to the Green Tent",
    "  [P] Go to the Pink Tent",
    "  [Q] Get outta here",
    "",
    "   Your command, Zed? ",
};

class GoldenScreenTest : public test::BoothTest {
 protected:
  void SetUp() override {
    drop.minutes = 23;
    begin(sample_player("Zed"));
    h.clock.advance(Millis{30500});
  }
  std::string screen() const { return h.console.screen().dump(); }
};

TEST_F(GoldenScreenTest, TheGroundsWithTheStatusLine) {
  type("Q");
  grounds_menu(m);
  EXPECT_EQ(screen(), screen_of(grounds));
  // Light cyan on magenta, the two texts in white, the clock in yellow.
  const VirtualScreen& s = h.console.screen();
  EXPECT_EQ(s.cell(1, 25).attr, 0x5F);
  EXPECT_EQ(s.cell(15, 25).attr, 0x5F);
  EXPECT_EQ(s.cell(17, 25).attr, 0x5B);
  EXPECT_EQ(s.cell(69, 25).attr, 0x5B);
  EXPECT_EQ(s.cell(70, 25).attr, 0x5E);
  EXPECT_EQ(s.cell(78, 25).attr, 0x5E);
}

TEST_F(GoldenScreenTest, TheBlueTentsMenu) {
  type(" Q");  // past the entrance's <MORE>, then out
  blue_tent(m);
  EXPECT_EQ(screen(), screen_of({
                          "",
                          "",
                          "",
                          "  Checking out the Blue Tent",
                          rule,
                          "",
                          "",
                          "  While everyone is rushing around, getting ready to put on the next",
                          "  freak show, you decide what on what you should do.",
                          "",
                          "",
                          "  [S] Shave the Bearded Lady",
                          "  [L] Loosen the tent stakes",
                          "  [M] Stomp the midgets",
                          "  [X] Lace the Elephant food with Ex-Lax",
                          "  [Q] Get outta here",
                          "",
                          "   Your command, Zed? ",
                      }));
}

TEST_F(GoldenScreenTest, ThePotteryJarsInTwoColumns) {
  type("Q");
  BoothRoom room{m};
  pottery_jars(room);
  EXPECT_EQ(screen(), screen_of({
                          "",
                          "",
                          "",
                          "  Examining the pottery",
                          rule,
                          "",
                          "",
                          "  Several mimes are strolling about, strutting their stuff in front",
                          "  of a long table which has every type of clay jar strewn about.",
                          "",
                          "  You have an urge to see what is inside them.",
                          "",
                          "",
                          "  [1] Black Jar      [4] Grey Jar",
                          "  [2] Brown Jar      [5] Red Jar",
                          "  [3] Blue Jar       [6] Yellow Jar",
                          "  [Q] Quit",
                          "",
                          "  Check out which Jar? ",
                      }));
}

// F2 at the grounds' prompt: the chat takes rows 19 to 24 and the grounds stay above it. The
// screen is taken as it is drawn once the sysop's words are on it.
TEST_F(GoldenScreenTest, TheChatAreaBelowTheGrounds) {
  std::string during_chat;
  h.console.on_present = [&](const VirtualScreen& shown) {
    if (during_chat.empty() && shown.row_text(20).rfind("\xAFHello ", 0) == 0) {
      during_chat = shown.dump();
    }
  };
  h.console.fkey(2);
  h.console.keys("Hello \x1b");
  h.line.incoming("Q", h.clock.now() + Millis{1000});
  grounds_menu(m);
  std::vector<std::string> chat = grounds;
  chat.resize(18);
  chat.push_back(" With a blinding FLASH! A higher power appears before you![ESC] to exit.");
  chat.push_back("\u00bbHello ");
  EXPECT_EQ(during_chat, screen_of(chat));
}

}  // namespace
}  // namespace vel
