// The colour writer on its own: what each emulation and mode sends and shows, the page's line
// count, and a text in one run against the same text put character by character.
#include <gtest/gtest.h>

#include <string>

#include "support/door_parts.hpp"

namespace vel {
namespace {

using test::DoorParts;

TEST(ColourWriter, ColourCodesFollowTheEmulationAndTheMode) {
  struct Case {
    const char* name;
    bool local;
    Emulation emulation;
    bool colour;
    const char* sent;
  };
  const Case cases[] = {
      {"ansi", false, Emulation::ansi, true, "\x1b[0;32mHi\x1b[1;36m!"},
      {"ascii", false, Emulation::ascii, false, "Hi!"},
      {"local", true, Emulation::ansi, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorParts parts(c.local);
    parts.session.drop.emulation = c.emulation;
    parts.session.colour_enabled = c.colour;
    parts.writer.show("`2Hi`!!");
    EXPECT_EQ(parts.line.sent, c.sent);
    EXPECT_EQ(parts.console.screen().row_text(1).substr(0, 4), "Hi! ");
    std::uint8_t bang = parts.console.screen().cell(3, 1).attr;
    EXPECT_EQ(bang & 0x0F, c.colour ? 11 : 7);
  }
}

TEST(ColourWriter, ThePageIsFullAfter23LineEnds) {
  DoorParts parts;
  for (int i = 1; i < 23; ++i) EXPECT_FALSE(parts.writer.count_line()) << i;
  EXPECT_TRUE(parts.writer.count_line());
  EXPECT_EQ(parts.writer.state().line_counter, 1);
  parts.writer.goto_xy(1, 20);
  EXPECT_FALSE(parts.writer.count_line());
  EXPECT_FALSE(parts.writer.count_line());
  EXPECT_FALSE(parts.writer.count_line());
  EXPECT_TRUE(parts.writer.count_line()) << "the cursor move set the count to the row";
}

// Long texts cross rounds of the status line's poll and the clock's pauses; the time moves
// between texts, so the clock has something to draw now and then.
TEST(ColourWriter, ATextInOneRunEqualsItCharacterByCharacter) {
  const std::string texts[] = {std::string(3000, 'a'), "`2short`4", std::string(1500, 'b') + "\a",
                               "x", "`!" + std::string(999, 'c') + "`%" + std::string(40, 'd')};
  DoorParts runs;
  DoorParts single;
  for (DoorParts* parts : {&runs, &single}) {
    parts->watchdogs.timers().time_limit_timer.set(parts->clock, Seconds{600});
  }
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      runs.writer.show(text);
      // The colour codes alone through show, every other character on its own.
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`') {
          single.writer.show(text.substr(i, 2));
          ++i;
        } else {
          single.writer.put_char(static_cast<std::uint8_t>(text[i]));
        }
      }
      for (DoorParts* parts : {&runs, &single}) parts->clock.advance(Millis{700});
    }
  }
  EXPECT_EQ(runs.line.sent, single.line.sent);
  for (int row = 1; row <= VirtualScreen::rows; ++row) {
    EXPECT_EQ(runs.console.screen().row_text(row), single.console.screen().row_text(row)) << row;
  }
  const StatusLineState& a = runs.status_line.state();
  const StatusLineState& b = single.status_line.state();
  EXPECT_EQ(a.poll_counter, b.poll_counter);
  EXPECT_EQ(a.clock_countdown, b.clock_countdown);
  EXPECT_EQ(a.last_clock_text, b.last_clock_text);
  EXPECT_NE(a.last_clock_text, "") << "the clock was drawn on the way";
}

TEST(ColourWriter, ADueWatchdogStopsTheTextBeforeItsFirstCharacter) {
  DoorParts parts;
  parts.watchdogs.timers().time_limit_timer.set(parts.clock, Seconds{0});
  EXPECT_THROW(parts.writer.show(std::string(100, 'z')), ProgramEnd);
  EXPECT_EQ(parts.line.sent, "");
  ASSERT_EQ(parts.endings.size(), 1u);
  EXPECT_EQ(parts.endings[0], "(*** Time limit exceeded ***)");
}

}  // namespace
}  // namespace vel
