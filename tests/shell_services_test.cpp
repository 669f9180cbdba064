// The prompt and screen helpers, and the lock helper's message for a missing file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/random.hpp"
#include "shell/config.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"
#include "shell/module.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::DropLines;

// Two spaces, then 73 characters that alternate - and =, 75 in all. The separator test asserts
// that length first, so a mistyped literal fails there and not as a confusing row mismatch.
const std::string rule =
    "  -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

class ShellServicesTest : public test::SessionTest {
 protected:
  // A remote session with a clean screen and nothing sent yet.
  void begin(const DropLines& drop = {}) {
    // The order matters: sent is emptied last, so whatever starting and clearing put on the line
    // stays out of tests that compare sent as a whole.
    start(drop);
    h.door.clear_screen();
    h.line.sent.clear();
  }
  std::string row(int r) const { return h.console.screen().row_text(r); }
  // text must fit in one row: the subtraction is unsigned, so a longer text would wrap to a huge
  // count instead of giving no padding.
  static std::string padded(const std::string& text) {
    return text + std::string(VirtualScreen::columns - text.size(), ' ');
  }
  // The output window, without the status line.
  std::string window_text() const {
    std::string all;
    // Rows count from 1, and the strict < leaves out the last one, where the status line is.
    for (int r = 1; r < VirtualScreen::rows; ++r) all += row(r) + "\n";
    return all;
  }
  bool line_drained() const { return h.line.arrivals.empty() && h.line.buffered.empty(); }

  // Declared before m because members are initialised in declaration order and m is constructed
  // from it.
  ScriptedRandom random;
  Module m{h.door, random};
};

TEST_F(ShellServicesTest, NewLinesShowsExactlyCountEmptyLines) {
  begin();
  new_lines(m, 0);
  EXPECT_EQ(h.line.sent, "");
  new_lines(m, 3);
  EXPECT_EQ(h.line.sent, "\r\n\r\n\r\n");
  EXPECT_EQ(h.console.screen().where_y(), 4);
}

TEST_F(ShellServicesTest, ChooseKeyWaitsForAnAllowedKeyAndEchoesNothing) {
  struct Case {
    const char* allowed;
    const char* typed;
    char result;
  };
  // Rejected keys are passed over until one matches in either case, and the result is upper case
  // even for "yn". In "x\r5y" the x, the Enter and the 5 are skipped and y gives 'Y'. The "\x1b"
  // literal is split from "3" because the hex escape would otherwise take the 3 as another digit.
  const Case cases[] = {
      {"YN", "x\r5y", 'Y'},
      {"YN", "N", 'N'},
      {"yn", "Y", 'Y'},
      {"1234",
       "a0\x1b"
       "3",
       '3'},
      {"BGPQ", "\xE1q", 'Q'},
  };
  begin();
  h.door.show("ab");
  std::string screen = window_text();
  for (const Case& c : cases) {
    h.line.incoming(c.typed);
    EXPECT_EQ(choose_key(m, c.allowed), c.result) << c.allowed << " " << c.typed;
    // Each typed string ends in its accepted key, so a leftover byte would spill into the next
    // case.
    EXPECT_TRUE(line_drained()) << c.typed;
  }
  EXPECT_EQ(h.line.sent, "ab");
  EXPECT_EQ(window_text(), screen);  // the status line below may change while it waits
  EXPECT_EQ(h.console.screen().where_x(), 3);
}

TEST_F(ShellServicesTest, ChooseKeyLeavesAKeyTypedAheadForTheNextWait) {
  begin();
  // Both keys are queued before the first call; if that call flushed its input, the second would
  // find no N.
  h.line.incoming("yn");
  EXPECT_EQ(choose_key(m, "YN"), 'Y');
  EXPECT_EQ(choose_key(m, "YN"), 'N');
  EXPECT_TRUE(line_drained());
}

TEST_F(ShellServicesTest, ChooseKeyTakesTheSysopsKeysInLocalMode) {
  DropLines local;
  // Port 0 makes the session local, so the keys are fed through the console instead of the line.
  local.comm_port = 0;
  start(local);
  h.console.keys("zq");
  EXPECT_EQ(choose_key(m, "Q"), 'Q');
  EXPECT_EQ(h.console.keys_left(), 0u);
}

TEST_F(ShellServicesTest, PauseMoreEndsThePartLineAndDiscardsOneKey) {
  begin();
  h.door.show("abc");
  h.line.incoming("xy");
  pause_more(m);
  EXPECT_EQ(row(1), padded("abc"));
  EXPECT_EQ(row(2), padded("  <MORE>"));
  // The text is on row 1 and the prompt on row 2, so the cursor ends up beyond an empty row 3.
  EXPECT_EQ(h.console.screen().where_y(), 4);
  EXPECT_EQ(h.console.screen().where_x(), 1);
  EXPECT_EQ(h.line.buffered, "y");
}

TEST_F(ShellServicesTest, CommandPromptNamesThePlayerAndLeavesTheCursorAfterIt) {
  begin();
  command_prompt(m);
  EXPECT_EQ(row(1), padded(""));
  EXPECT_EQ(row(2), padded("   Your command, Zed? "));
  EXPECT_EQ(h.console.screen().where_y(), 2);
  // Three spaces and the 19 characters of "Your command, Zed? " fill columns 1 to 22.
  EXPECT_EQ(h.console.screen().where_x(), 23);
}

TEST_F(ShellServicesTest, SeparatorLineIsTheRuleInTheGivenColour) {
  ASSERT_EQ(rule.size(), 75u);
  begin();
  separator_line(m, '$');
  EXPECT_EQ(row(1), padded(rule));
  // Column 3 holds the first - after the two spaces; the mask keeps only the foreground colour.
  EXPECT_EQ(h.console.screen().cell(3, 1).attr & 0x0F, 14);  // `$ is yellow
  EXPECT_EQ(h.line.sent, "\x1b[1;33m" + rule + "\r\n");
}

TEST_F(ShellServicesTest, ResetScratchClearsAllNineValues) {
  // Non-zero values go in first, since zeros afterwards would otherwise prove nothing.
  for (auto& v : m.scratch().values) v = -5;
  m.scratch().counter = 12;
  m.accept_donation(40);
  m.reset_scratch();
  for (auto v : m.scratch().values) EXPECT_EQ(v, 0);
  EXPECT_EQ(m.scratch().counter, 0);
  EXPECT_EQ(m.donation_amount(), 40);  // not a scratch value
}

TEST(DateTimeText, TwoDigitFieldsFromTheLocalTime) {
  struct Case {
    LocalDateTime at;
    const char* date;
    const char* time;
  };
  // The fields run year, month, day, hour, minute, while the date text puts the month first and
  // keeps two digits of the year: 2000 gives "00".
  const Case cases[] = {
      {{1997, 3, 5, 9, 5}, "03-05-97", "09:05"},
      {{2001, 1, 9, 23, 59}, "01-09-01", "23:59"},
      {{2000, 12, 31, 0, 0}, "12-31-00", "00:00"},
      {{2007, 10, 10, 12, 30}, "10-10-07", "12:30"},
  };
  FakeClock clock;
  for (const Case& c : cases) {
    clock.local = c.at;
    EXPECT_EQ(date_text(clock), c.date);
    EXPECT_EQ(time_text(clock), c.time);
  }
}

TEST_F(ShellServicesTest, MissingFileThatMustExistIsReportedLocallyOnly) {
  begin();
  EXPECT_THROW(lock_file(m, "NOFILE.DAT", true), ProgramEnd);
  EXPECT_EQ(h.line.sent, "");
  EXPECT_NE(screen_text().find("NOFILE.DAT does not exist!"), std::string::npos);
  // Holds whether the lock file was never made or was removed again before the throw.
  EXPECT_FALSE(fs::exists("NOFILE.DAX"));
}

TEST_F(ShellServicesTest, ConfigurationGoneBeforeItIsReadNamesTheInstaller) {
  begin();
  // Queued ahead to answer the <MORE> pause on the way out; the drained line below shows it was
  // used.
  h.line.incoming(" ");
  EXPECT_THROW(load_config(m), ProgramEnd);
  EXPECT_NE(screen_text().find("  Tell your Sysop to run VINST.EXE! Exiting ..."),
            std::string::npos);
  EXPECT_NE(screen_text().find("  <MORE>"), std::string::npos);
  // Searched for anywhere in the list, so other recorded sleeps don't matter.
  EXPECT_NE(std::find(h.clock.sleeps.begin(), h.clock.sleeps.end(), Millis{3500}),
            h.clock.sleeps.end());
  EXPECT_TRUE(line_drained());
  EXPECT_FALSE(m.config_loaded());
  EXPECT_FALSE(fs::exists("VELCFG.DAX"));
}

}  // namespace
}  // namespace vel
