// The watchdogs on their own, each with its ending and the set a check looks at; and in a session,
// looked at in one order: when two endings are due at once, that order decides which one the
// session gets.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "support/door_access.hpp"
#include "support/door_harness.hpp"
#include "support/door_parts.hpp"

namespace vel {
namespace {

// Checks the watchdogs at two levels: directly on DoorParts, where a due ending throws ProgramEnd
// and its text lands in a list, and through a started session in Scene, where the ending is read
// back from the console's notices. The Due values are separate bits, so one case can make several
// endings due before a single check. Timers and carrier belong to one harness, but hang-up and
// terminate are requested through static calls, so an untaken request outlives its case and has to
// be drained.
enum Due : unsigned { inactivity = 1, time_limit = 2, carrier = 4, hangup = 8, terminate = 16 };

// Compared for exact equality with what the module shows, so a change of wording there must be
// repeated here.
constexpr const char* keyboard_timeout = "Keyboard Timeout!";
constexpr const char* time_exceeded = "(*** Time limit exceeded ***)";
constexpr const char* carrier_dropped = "Carrier Dropped, returning TO BBS.";

// One started session per case.
struct Scene {
  // Makes the endings in `due` due now, runs one check of every watchdog, and returns the local
  // message of the ending taken ("" for an ending without one).
  std::string ending(unsigned due, bool local) {
    // Port 0 in the drop file selects local mode, so it has to be set before the file is written
    // and the session starts.
    test::DropLines drop;
    if (local) drop.comm_port = 0;
    h.write_drop(drop);
    h.write_players({test::sample_player("Zed")});
    h.door.start_session(h.args());
    h.door.load_player();
    // A timer set to zero seconds from the clock's present time is due at the very next check,
    // without moving the clock.
    if (due & inactivity)
      DoorAccess::watchdogs(h.door).timers().inactivity_timer.set(h.clock, Seconds{0});
    if (due & time_limit)
      DoorAccess::watchdogs(h.door).timers().time_limit_timer.set(h.clock, Seconds{0});
    if (due & carrier) h.line.drop_carrier_at(h.clock.now());
    if (due & hangup) Watchdogs::request_hangup();
    if (due & terminate) Watchdogs::request_terminate();
    // Stays true only if the check throws: the line that clears it is skipped when an ending
    // leaves the lambda.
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
    // Goes round until a check returns normally. After time_limit | hangup, the time limit has
    // ended the session, so the first round takes the hang-up and the second finds nothing and
    // stops.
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

// Keeps one entry for each signal taken, true for a hang-up, so a comparison with a one-element
// vector checks both the kind and the count.
class RecordingObserver final : public DoorObserver {
 public:
  void local_key(std::uint8_t) override {}
  void signal_taken(bool hang_up) override { taken.push_back(hang_up); }
  std::vector<bool> taken;
};

// Polls with a zero timeout and reads nothing, so asking neither blocks nor changes the answer to
// the next call.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Watchdogs, EachDueWatchdogEndsWithItsMessageWhenTheCheckLooksAtIt) {
  struct Case {
    const char* name;
    unsigned due;
    WatchdogSet which;
    bool local;
    const char* ending;  // nullptr: no end; "": an end without a watchdog's message
  };
  // The local cases without an ending pass all_watchdogs, so it is local mode and not a narrow set
  // that keeps them quiet.
  const Case cases[] = {
      {"inactivity", inactivity, {.inactivity = true}, false, keyboard_timeout},
      {"time limit", time_limit, {.time_limit = true}, false, time_exceeded},
      {"carrier", carrier, {.carrier = true}, false, carrier_dropped},
      {"hang-up", hangup, {.signals = true}, false, carrier_dropped},
      {"terminate", terminate, {.signals = true}, false, ""},
      {"time limit, local", time_limit, all_watchdogs, true, time_exceeded},
      {"inactivity, local", inactivity, all_watchdogs, true, nullptr},
      {"carrier, local", carrier, all_watchdogs, true, nullptr},
      {"inactivity, not looked at",
       inactivity,
       {.time_limit = true, .carrier = true},
       false,
       nullptr},
      {"carrier, not looked at", carrier, {.inactivity = true, .signals = true}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DoorParts parts(c.local);
    if (c.due & inactivity) parts.watchdogs.timers().inactivity_timer.set(parts.clock, Seconds{0});
    if (c.due & time_limit) parts.watchdogs.timers().time_limit_timer.set(parts.clock, Seconds{0});
    if (c.due & carrier) parts.line.drop_carrier_at(parts.clock.now());
    if (c.due & hangup) Watchdogs::request_hangup();
    if (c.due & terminate) Watchdogs::request_terminate();
    if (!c.ending) {
      EXPECT_NO_THROW(parts.watchdogs.check(c.which, parts.clock));
      EXPECT_TRUE(parts.endings.empty());
      continue;
    }
    EXPECT_THROW(parts.watchdogs.check(c.which, parts.clock), ProgramEnd);
    // Tests the first character, so "" goes to the else branch; the null case has already left the
    // loop above.
    if (*c.ending) {
      EXPECT_EQ(parts.endings, std::vector<std::string>{c.ending});
    } else {
      EXPECT_TRUE(parts.endings.empty());
    }
  }
}

TEST(Watchdogs, ASignalWakesTheIdleWaitAndIsTakenOnce) {
  int fd = Watchdogs::signal_fd();
  ASSERT_GE(fd, 0);
  // The pipe is shared by the whole process, so bytes from earlier requests must go before the
  // first reading means anything.
  Watchdogs::drain_signal_pipe();
  EXPECT_FALSE(readable(fd));
  for (bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up);
    test::DoorParts parts;
    RecordingObserver observer;
    // A second Watchdogs on the same session and port, built to attach the observer; its message
    // callback discards the text.
    Watchdogs watched{parts.session, parts.port, &observer, [](std::string_view) {}};
    hang_up ? Watchdogs::request_hangup() : Watchdogs::request_terminate();
    EXPECT_TRUE(readable(fd)) << "the idle wait wakes";
    // Emptying the pipe only quiets the wait: the request itself stays pending, and the check
    // below still ends on it.
    Watchdogs::drain_signal_pipe();
    EXPECT_FALSE(readable(fd));
    EXPECT_THROW(watched.check({.signals = true}, parts.clock), ProgramEnd);
    EXPECT_EQ(observer.taken, std::vector<bool>{hang_up});
    EXPECT_NO_THROW(watched.check({.signals = true}, parts.clock)) << "one signal, one end";
  }
}

TEST(WatchdogOrder, TheFirstDueInTheOneOrderWins) {
  struct Case {
    unsigned due;
    bool local;
    const char* wins;
  };
  // Taken together, the pairs give the order inactivity, time limit, carrier or hang-up,
  // terminate. Carrier and hang-up share one message, so a case with both could not tell which
  // won.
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
