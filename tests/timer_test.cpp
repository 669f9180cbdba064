/*
 * Checks a countdown timer against a fake clock that the tests advance by hand, so hours pass
 * without sleeping. The same clock goes into set and into the later questions: how many whole
 * seconds are left, whether time has run out, and how long to wait for the next change. The cases
 * cover the count down to 0, limits of 0 or less, setting again, the cap of one day and the exact
 * wait times.
 */
#include "serial/timer.hpp"

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "support/fake_clock.hpp"

namespace vel {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(CountdownTimer, CountsDownInWholeSeconds) {
  FakeClock clock;
  clock.advance(hours{5});  // a timer counts from when it is set
  CountdownTimer t;
  t.set(clock, seconds{120});
  EXPECT_EQ(t.seconds_left(clock).count(), 120);
  EXPECT_FALSE(t.expired(clock));
  clock.advance(seconds{61});
  EXPECT_EQ(t.seconds_left(clock).count(), 59);
  clock.advance(seconds{58});
  EXPECT_FALSE(t.expired(clock));
  EXPECT_EQ(t.seconds_left(clock).count(), 1);
  // One second is left, yet the clock moves two: time is counted in ticks, so expiry need not fall
  // exactly on the 120th second.
  clock.advance(seconds{2});
  EXPECT_TRUE(t.expired(clock));
  EXPECT_EQ(t.seconds_left(clock).count(), 0);
  clock.advance(hours{1});
  EXPECT_EQ(t.seconds_left(clock).count(), 0) << "never below 0";
}

TEST(CountdownTimer, ZeroOrLessHasExpiredAtOnce) {
  for (std::int64_t limit : {0, -1, -86400}) {
    FakeClock clock;
    CountdownTimer t;
    t.set(clock, seconds{limit});
    EXPECT_TRUE(t.expired(clock)) << limit;
    EXPECT_EQ(t.seconds_left(clock).count(), 0) << limit;
  }
}

TEST(CountdownTimer, SettingAgainStartsOver) {
  FakeClock clock;
  CountdownTimer t;
  t.set(clock, seconds{10});
  clock.advance(seconds{30});
  ASSERT_TRUE(t.expired(clock));
  t.set(clock, seconds{10});
  EXPECT_FALSE(t.expired(clock));
  EXPECT_EQ(t.seconds_left(clock).count(), 10);
}

TEST(CountdownTimer, ALimitIsCappedAtOneDay) {
  constexpr std::int64_t day_in_seconds = 86400;
  // The first limit is the cap itself and the others lie above it: 100000 must read as 86400 and
  // run out like it, between 86399 and 86401 seconds.
  for (std::int64_t limit : {86400, 100000, 1000000000}) {
    FakeClock clock;
    CountdownTimer t;
    t.set(clock, seconds{limit});
    EXPECT_EQ(t.seconds_left(clock).count(), day_in_seconds) << limit;
    clock.advance(seconds{86399});
    EXPECT_FALSE(t.expired(clock)) << limit;
    clock.advance(seconds{2});
    EXPECT_TRUE(t.expired(clock)) << limit;
  }
}

// The deadlines of an idle wait: sleeping exactly that long lands on the change, one millisecond
// less does not. A BIOS tick is about 55 ms, so a shown second lasts a little more or less.
TEST(CountdownTimer, DeadlinesLandOnExpiryAndOnEachChangeOfTheSecondsLeft) {
  FakeClock clock;
  clock.advance(std::chrono::milliseconds{12345});
  CountdownTimer t;
  t.set(clock, seconds{5});
  int changes = 0;
  while (t.seconds_left(clock) > seconds{0}) {
    Seconds shown = t.seconds_left(clock);
    Millis wait = t.until_next_second(clock);
    // A wait of 0 would keep this loop from ever moving on, so the test stops here. The upper
    // bound leaves room for a second stretched by one tick, about 1055 ms.
    ASSERT_GT(wait.count(), 0);
    ASSERT_LE(wait.count(), 1100);
    clock.advance(wait - std::chrono::milliseconds{1});
    EXPECT_EQ(t.seconds_left(clock), shown) << changes;
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_EQ(t.seconds_left(clock), shown - seconds{1}) << changes;
    ++changes;
  }
  EXPECT_EQ(changes, 5);
  Millis to_expiry = t.until_expiry(clock);
  ASSERT_GT(to_expiry.count(), 0) << "0 seconds are shown before the timer runs out";
  clock.advance(to_expiry - std::chrono::milliseconds{1});
  EXPECT_FALSE(t.expired(clock));
  clock.advance(std::chrono::milliseconds{1});
  EXPECT_TRUE(t.expired(clock));
  EXPECT_EQ(t.until_expiry(clock), Millis{0});
}

}  // namespace
}  // namespace vel
