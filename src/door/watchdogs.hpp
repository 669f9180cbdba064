#pragma once
// The watchdogs that end a session: the caller's inactivity, the time limit, a lost carrier, and
// the hang-up and terminate signals, with the pipe that wakes an idle wait when a signal comes.
#include <functional>
#include <string_view>

#include "door/door_observer.hpp"
#include "door/session_values.hpp"
#include "platform/clock.hpp"
#include "platform/exit_chain.hpp"
#include "serial/port.hpp"
#include "serial/timer.hpp"

namespace vel {

// Without a character from the caller for this long the session ends.
inline constexpr Seconds inactivity_limit{180};

// The watchdogs a check looks at. Whatever the set, they are looked at in one order, the order of
// these fields, which decides the ending a caller gets when two are due at once.
struct WatchdogSet {
  bool inactivity = false;  // never in local mode
  bool time_limit = false;
  bool carrier = false;  // never in local mode
  bool signals = false;  // SIGHUP ends as a lost carrier, SIGTERM (SIGINT, SIGQUIT) as F10
};
inline constexpr WatchdogSet all_watchdogs{true, true, true, true};

// The watchdogs' timers, and the clock that gives the minutes written back to the drop file.
struct SessionTimers {
  CountdownTimer time_limit_timer;
  CountdownTimer session_clock;
  CountdownTimer inactivity_timer;
};

class Watchdogs {
 public:
  // What a watchdog's ending does before the program ends: the record saved, its message shown.
  using Ending = std::function<void(std::string_view message)>;

  Watchdogs(const SessionValues& session, Port& port, DoorObserver* observer, Ending ending);

  // Ends the session when one of `which` is due at the time `clock` gives.
  void check(WatchdogSet which, const Clock& clock);

  [[noreturn]] void time_limit_exit();
  [[noreturn]] void carrier_exit();
  [[noreturn]] void inactivity_exit();

  // The sysop's F7 and F8 move the time limit.
  SessionTimers& timers() { return timers_; }
  const SessionTimers& timers() const { return timers_; }

  // Asynchronous requests from signal handlers.
  static void request_hangup();
  static void request_terminate();
  // Wakes an idle wait at once, for what another signal asked of the program. Safe in a handler.
  static void wake();
  // The read end of the pipe a signal handler writes to, for the idle wait; and emptying it.
  static int signal_fd();
  static void drain_signal_pipe();
  // Each takes the signal handler's request, so one signal ends the program once.
  static bool take_hangup_request();
  static bool take_terminate_request();

 private:
  [[noreturn]] void end(std::string_view message, EndKind kind);

  const SessionValues& session_;
  Port& port_;
  DoorObserver* observer_;
  Ending ending_;
  SessionTimers timers_;
};

}  // namespace vel
