// The key wait sleeps until the next thing that can happen, never in short steps: on the test
// clock every idle wait is recorded, so a test can see that nothing wakes between deadlines.
#include <gtest/gtest.h>

#include <set>

#include "support/session_fixture.hpp"

namespace vel {
namespace {

using namespace std::chrono_literals;

class IdleWaitTest : public test::SessionTest {};

TEST_F(IdleWaitTest, WithNothingComingTheWaitSleepsToTheInactivityLimitInOneGo) {
  start();
  Millis began = h.clock.now();
  EXPECT_THROW(h.door.get_key(), ProgramEnd);
  EXPECT_TRUE(noticed("Keyboard Timeout!"));
  ASSERT_EQ(h.clock.idle_waits.size(), 1u) << "one wake-up, at the deadline";
  // The limit counts from start-up, a little before the wait began, in BIOS ticks of 55 ms.
  EXPECT_LE(h.clock.idle_waits[0], 180s + 55ms);
  EXPECT_GE(h.clock.idle_waits[0], 180s - (began + 1s));
}

TEST_F(IdleWaitTest, AByteFromTheCallerEndsTheWaitWhenItArrives) {
  start();
  Millis began = h.clock.now();
  h.line.incoming("k", began + 7s);
  EXPECT_EQ(h.door.get_key(), 'k');
  EXPECT_EQ(h.clock.now(), began + 7s);
  EXPECT_EQ(h.clock.idle_waits.size(), 1u);
}

TEST_F(IdleWaitTest, ATimeLimitNearerThanTheInactivityLimitIsTheDeadline) {
  test::DropLines drop;
  drop.minutes = 1;
  start(drop);
  EXPECT_THROW(h.door.get_key(), ProgramEnd);
  EXPECT_TRUE(noticed("(*** Time limit exceeded ***)"));
  EXPECT_EQ(h.clock.idle_waits.size(), 1u);
}

TEST_F(IdleWaitTest, ADrawnLocalScreenWakesOnceASecondAndShowsEverySecondOfTheClock) {
  test::DropLines drop;
  drop.comm_port = 0;  // local mode: no caller, so only the time limit ends the wait
  drop.minutes = 1;
  h.console.drawn = true;
  std::set<std::string> clock_texts;
  h.console.on_present = [&](const VirtualScreen& screen) {
    clock_texts.insert(screen.row_text(25).substr(69, 9));
  };
  start(drop);
  Millis began = h.clock.now();
  EXPECT_THROW(h.door.get_key(), ProgramEnd);
  Millis waited = h.clock.now() - began;
  // About one wake-up a second over the minute, each no longer than a shown second.
  EXPECT_GE(h.clock.idle_waits.size(), 55u);
  EXPECT_LE(h.clock.idle_waits.size(), 62u);
  for (Millis w : h.clock.idle_waits) EXPECT_LE(w, 1100ms);
  EXPECT_GE(waited, 55s);
  for (int s = 58; s >= 1; --s) {
    char text[16];
    std::snprintf(text, sizeof text, "%6d:%02d", s / 60, s % 60);
    EXPECT_EQ(clock_texts.count(text), 1u) << "the clock showed " << text;
  }
}

}  // namespace
}  // namespace vel
