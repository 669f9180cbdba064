// The watchdogs are looked at in one order; when two endings are due at once, that order decides
// which one the session gets.
#include <gtest/gtest.h>

#include "support/door_access.hpp"
#include "support/door_harness.hpp"

namespace vel {
namespace {

enum Due : unsigned { inactivity = 1, time_limit = 2, carrier = 4, hangup = 8, terminate = 16 };

constexpr const char* keyboard_timeout = "Keyboard Timeout!";
constexpr const char* time_exceeded = "(*** Time limit exceeded ***)";
constexpr const char* carrier_dropped = "Carrier Dropped, returning TO BBS.";

// One started session per case.
struct Scene {
  // Makes the endings in `due` due now, runs one check of every watchdog, and returns the local
  // message of the ending taken ("" for an ending without one).
  std::string ending(unsigned due, bool local) {
    test::DropLines drop;
    if (local) drop.comm_port = 0;
    h.write_drop(drop);
    h.write_players({test::sample_player("Zed")});
    h.door.start_session(h.args());
    h.door.load_player();
    if (due & inactivity)
      DoorAccess::watchdogs(h.door).timers().inactivity_timer.set(h.clock, Seconds{0});
    if (due & time_limit)
      DoorAccess::watchdogs(h.door).timers().time_limit_timer.set(h.clock, Seconds{0});
    if (due & carrier) h.line.drop_carrier_at(h.clock.now());
    if (due & hangup) Watchdogs::request_hangup();
    if (due & terminate) Watchdogs::request_terminate();
    bool ended = true;
    h.run([&] {
      DoorAccess::watchdogs(h.door).check(all_watchdogs, h.clock);
      ended = false;
    });
    EXPECT_TRUE(ended);
    drain_signals();
    for (const char* message : {keyboard_timeout, time_exceeded, carrier_dropped}) {
      for (const auto& n : h.console.notices) {
        if (n == message) return message;
      }
    }
    return "";
  }

  // A request the ending did not take must not end the next case.
  void drain_signals() {
    for (bool ended = true; ended;) {
      ended = true;
      h.run([&] {
        DoorAccess::watchdogs(h.door).check({.signals = true}, h.clock);
        ended = false;
      });
    }
  }

  test::DoorHarness h;
};

TEST(WatchdogOrder, TheFirstDueInTheOneOrderWins) {
  struct Case {
    unsigned due;
    bool local;
    const char* wins;
  };
  const Case cases[] = {
      {inactivity | time_limit, false, keyboard_timeout},
      {inactivity | carrier, false, keyboard_timeout},
      {time_limit | carrier, false, time_exceeded},
      {time_limit | hangup, false, time_exceeded},
      {carrier | terminate, false, carrier_dropped},
      {hangup | terminate, false, carrier_dropped},
      {time_limit | terminate, false, time_exceeded},
      // Local mode watches neither the caller's inactivity nor a carrier.
      {inactivity | time_limit, true, time_exceeded},
      {inactivity | terminate, true, ""},
  };
  for (const Case& c : cases) {
    Scene scene;
    EXPECT_EQ(scene.ending(c.due, c.local), c.wins) << "due " << c.due << " local " << c.local;
  }
}

}  // namespace
}  // namespace vel
