// The status line on its own: what each mode shows, when a pass of the poll draws it, the clock
// of the time left, and the passes it declares quiet for the output's fast path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/door_parts.hpp"

namespace vel {
namespace {

using test::DoorParts;

constexpr std::uint8_t status_attr = 0x5B;
constexpr std::uint8_t status_bright_attr = 0x5F;
constexpr std::uint8_t clock_attr = 0x5E;

const std::string caller_line = "Sir Test Tester \x10VLM 2.0 \x10Node 1 ";
const std::string keys_line =
    "F1 Help \x10"
    "F2 Chat \x10"
    "F7 +2 \x10"
    "F8 -2 \x10"
    "F10 Kick Off\x10";

TEST(StatusLine, EachModeShowsItsLineInItsColours) {
  struct Case {
    bool local;
    Emulation emulation;
    bool keys_mode;
    std::string shown;
  };
  const Case cases[] = {
      {false, Emulation::ansi, false, caller_line + "38400"},
      {true, Emulation::ansi, false, caller_line + "Local"},
      {false, Emulation::ansi, true,
       keys_line + ".ANS \x10"
                   "Fossil "},
      {false, Emulation::ascii, true,
       keys_line + ".ASC \x10"
                   "Fossil "},
  };
  for (const Case& c : cases) {
    DoorParts parts(c.local);
    parts.session.drop.emulation = c.emulation;
    if (c.keys_mode) parts.status_line.swap_mode();
    parts.status_line.draw();
    std::string row = parts.row25();
    EXPECT_EQ(row.substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(row.find_first_not_of(' ', c.shown.size()), std::string::npos) << c.shown;
    const VirtualScreen& screen = parts.console.screen();
    EXPECT_EQ(screen.cell(1, 25).attr, c.keys_mode ? status_attr : status_bright_attr);
    EXPECT_EQ(screen.cell(80, 25).attr, status_attr);
  }
}

TEST(StatusLine, ATextTooLongForTheRowIsCutAtColumn80) {
  DoorParts parts;
  parts.session.drop.status_text_1 = std::string(100, 'x');
  parts.console.screen().goto_xy(1, 24);
  parts.status_line.draw();
  EXPECT_EQ(parts.row25(), std::string(80, 'x'));
  EXPECT_EQ(parts.console.screen().row_text(24), std::string(80, ' '))
      << "nothing wraps onto row 24";
}

TEST(StatusLine, APendingLineIsDrawnOnTheFirstPassOfARound) {
  DoorParts parts;
  auto pass = [&] { parts.status_line.poll(parts.watchdogs, poll_watchdogs, parts.clock); };
  pass();
  EXPECT_EQ(parts.row25().substr(0, caller_line.size()), caller_line) << "drawn at the start";

  // Nothing asks for a redraw: a whole round of passes leaves the row as it is.
  parts.session.drop.status_text_1 = "Lord";
  for (int i = 0; i < 2500; ++i) pass();
  EXPECT_EQ(parts.row25().substr(0, caller_line.size()), caller_line);

  // F1 waits for pass 1 of a round; the round is passes 0..1000.
  parts.status_line.swap_mode();
  parts.status_line.count_pass();
  pass();
  EXPECT_EQ(parts.row25().substr(0, caller_line.size()), caller_line) << "pass 2";
  for (int i = 0; i < 999; ++i) pass();
  EXPECT_EQ(parts.row25().substr(0, caller_line.size()), caller_line) << "pass 0";
  pass();
  EXPECT_EQ(parts.row25().substr(0, keys_line.size()), keys_line) << "pass 1";
}

TEST(StatusLine, APassLooksAtTheWatchdogsItIsGiven) {
  DoorParts parts;
  parts.watchdogs.timers().time_limit_timer.set(parts.clock, Seconds{0});
  EXPECT_NO_THROW(parts.status_line.poll(parts.watchdogs, {.signals = true}, parts.clock));
  EXPECT_THROW(parts.status_line.poll(parts.watchdogs, poll_watchdogs, parts.clock), ProgramEnd);
  ASSERT_EQ(parts.endings.size(), 1u);
  EXPECT_EQ(parts.endings[0], "(*** Time limit exceeded ***)");
}

TEST(StatusLine, TheClockShowsTheTimeLeftAndSurvivesARedraw) {
  DoorParts parts;
  parts.watchdogs.timers().time_limit_timer.set(parts.clock, Seconds{61});
  parts.status_line.tick_clock(parts.clock);
  EXPECT_EQ(parts.row25().substr(69, 9), "     1:01");
  EXPECT_EQ(parts.console.screen().cell(70, 25).attr, clock_attr);
  parts.status_line.draw();
  EXPECT_EQ(parts.row25().substr(69, 9), "     1:01");
  EXPECT_EQ(parts.console.screen().cell(78, 25).attr, clock_attr);

  // Ten calls after a drawing do not look at the time; the eleventh does.
  parts.watchdogs.timers().time_limit_timer.set(parts.clock, Seconds{59});
  for (int i = 0; i < 10; ++i) parts.status_line.tick_clock(parts.clock);
  EXPECT_EQ(parts.row25().substr(69, 9), "     1:01");
  parts.status_line.tick_clock(parts.clock);
  EXPECT_EQ(parts.row25().substr(69, 9), "     0:59");
}

// What the fast path relies on: the passes declared quiet, done one by one at the same time,
// change the counters alone, exactly as skipping them does.
TEST(StatusLine, QuietPassesDoneOneByOneEqualSkippingThem) {
  struct Start {
    int passes;       // tick_clock and poll pairs before the quiet ones
    bool swap;        // F1 pressed first
    int seconds_off;  // the time limit moved back after them, and one more pair
  };
  const Start starts[] = {{0, false, 0},  {1, false, 0},   {5, true, 0},   {11, false, 0},
                          {12, true, 0},  {400, false, 0}, {998, true, 0}, {1003, false, 0},
                          {30, false, 7}, {3, true, 2}};
  for (const Start& s : starts) {
    SCOPED_TRACE(s.passes);
    DoorParts one_by_one;
    DoorParts skipped;
    for (DoorParts* parts : {&one_by_one, &skipped}) {
      auto pass = [parts] {
        parts->status_line.tick_clock(parts->clock);
        parts->status_line.poll(parts->watchdogs, poll_watchdogs, parts->clock);
      };
      if (s.swap) parts->status_line.swap_mode();
      for (int i = 0; i < s.passes; ++i) pass();
      if (s.seconds_off) {
        CountdownTimer& limit = parts->watchdogs.timers().time_limit_timer;
        limit.set(parts->clock, limit.seconds_left(parts->clock) - Seconds{s.seconds_off});
        pass();  // asked right after a pass, as the writer asks
      }
    }
    std::size_t quiet = one_by_one.status_line.quiet_passes();
    ASSERT_EQ(quiet, skipped.status_line.quiet_passes());
    std::size_t n = std::min<std::size_t>(quiet, 2500);
    for (std::size_t i = 0; i < n; ++i) {
      one_by_one.status_line.tick_clock(one_by_one.clock);
      one_by_one.status_line.poll(one_by_one.watchdogs, poll_watchdogs, one_by_one.clock);
    }
    skipped.status_line.skip_passes(n);
    const StatusLineState& a = one_by_one.status_line.state();
    const StatusLineState& b = skipped.status_line.state();
    EXPECT_EQ(a.poll_counter, b.poll_counter);
    EXPECT_EQ(a.clock_countdown, b.clock_countdown);
    EXPECT_EQ(a.redraw_pending, b.redraw_pending);
    EXPECT_EQ(a.last_clock_text, b.last_clock_text);
    EXPECT_EQ(one_by_one.row25(), skipped.row25());
  }
}

}  // namespace
}  // namespace vel
