// The poll in a session: a write, however long, has the watchdogs looked at once before it; a
// watchdog that comes due while the caller is thinking ends the key wait with its own ending.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using test::DropLines;

constexpr Millis seconds(int s) {
  return Millis{s * 1000};
}

using DoorPollTest = test::SessionTest;

void start(test::DoorHarness& h, const DropLines& drop) {
  h.write_drop(drop);
  h.write_players({test::sample_player("Zed")});
  h.door.set_program("VLM", "2.0");
  h.door.start_session(h.args());
  h.door.load_player();
}

// A long page: colour codes, column codes, a bell and lines past the window's bottom.
std::string long_page() {
  std::string page;
  for (int i = 0; i < 60; ++i) {
    page += "  `2[`0" + std::to_string(i) + "`2] `!a midget charges, `*50`@swings\a, misses\r\n";
  }
  return page;
}

TEST_F(DoorPollTest, AWriteHasTheWatchdogsLookedAtOnceHoweverLong) {
  start();
  const std::string page = long_page();
  ASSERT_GT(page.size(), 3000u);
  for (int write = 1; write <= 3; ++write) {
    SCOPED_TRACE(write);
    std::size_t looks = h.line.carrier_looks;
    std::size_t sent = h.line.sent.size();
    h.door.show(page);
    EXPECT_GT(h.line.sent.size(), sent + page.size() / 2) << "the page went out";
    EXPECT_EQ(h.line.carrier_looks - looks, 1u);
    h.clock.advance(Millis{1300});  // the clock's text changes between writes
  }
}

// What comes due while the key wait sleeps ends the session at that moment, with its own message on
// the local screen and nothing more for the caller.
TEST(DoorPoll, AWatchdogDueDuringTheKeyWaitEndsItThen) {
  struct Case {
    const char* name;
    std::function<void(test::DoorHarness&)> arrange;
    Millis due;  // from the start of the key wait
    const char* ending;
  };
  const Case cases[] = {
      {"inactivity", [](test::DoorHarness&) {}, seconds(180), "Keyboard Timeout!"},
      {"time limit",
       [](test::DoorHarness& h) {
         DoorAccess::watchdogs(h.door).timers().time_limit_timer.set(h.clock, Seconds{100});
       },
       seconds(100), "(*** Time limit exceeded ***)"},
      {"carrier", [](test::DoorHarness& h) { h.line.drop_carrier_at(h.clock.now() + seconds(40)); },
       seconds(40), "Carrier Dropped, returning TO BBS."},
      // Both at once: the time limit comes first in the one order.
      {"time limit and carrier",
       [](test::DoorHarness& h) {
         CountdownTimer& limit = DoorAccess::watchdogs(h.door).timers().time_limit_timer;
         limit.set(h.clock, Seconds{60});
         h.line.drop_carrier_at(h.clock.now() + limit.until_expiry(h.clock));
       },
       seconds(60), "(*** Time limit exceeded ***)"},
      {"hang-up signal", [](test::DoorHarness&) { Watchdogs::request_hangup(); }, Millis{0},
       "Carrier Dropped, returning TO BBS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto harness = std::make_unique<test::DoorHarness>();
    test::DoorHarness& h = *harness;
    DropLines drop;
    drop.minutes = 30;
    start(h, drop);
    c.arrange(h);
    std::string sent = h.line.sent;
    Millis started = h.clock.now();
    int code = h.run([&] {
      for (;;) h.door.get_key();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(h.line.sent, sent) << "the ending is the local screen's alone";
    std::size_t endings = 0;
    for (const std::string& n : h.console.notices) endings += n == c.ending;
    EXPECT_EQ(endings, 1u);
    // The wait woke when the watchdog came due; the ending's pause of a second follows.
    EXPECT_EQ(h.clock.sleeps.back(), Millis{1000});
    EXPECT_GE(h.clock.now() - started, c.due + Millis{1000});
    EXPECT_LT(h.clock.now() - started, c.due + Millis{1500});
    EXPECT_TRUE(DoorAccess::session_ended(h.door));
  }
}

}  // namespace
}  // namespace vel
