#pragma once
// The status line on row 25 of the local screen: the caller or the sysop's keys, the clock of the
// time left, and the counters of the key wait's passes that pace their drawing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "door/session_values.hpp"
#include "door/watchdogs.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "serial/timer.hpp"

namespace vel {

// The watchdogs a pass of the poll looks at unless narrowed.
inline constexpr WatchdogSet poll_watchdogs{.time_limit = true, .carrier = true, .signals = true};

struct StatusLineState {
  std::int16_t poll_counter = 0;
  std::uint8_t status_mode = 1;
  bool redraw_pending = true;
  std::int16_t clock_countdown = 0;
  std::string last_clock_text;
};

class StatusLine {
 public:
  StatusLine(Console& console, const SessionValues& session, const CountdownTimer& time_limit);

  // Row 25 afresh in the current mode, with the clock's last text over it.
  void draw();
  // One pass of the poll: counted, the watchdogs of `which` looked at, and the line drawn on the
  // first pass of a round when it waits to be.
  void poll(Watchdogs& watchdogs, WatchdogSet which, const Clock& clock);
  // A pass of the poll without the watchdogs: counted and drawn alike.
  void pass();
  // A pass counted and nothing else.
  void count_pass() { ++state_.poll_counter; }
  // The next pass is the first of a round.
  void restart_round() { state_.poll_counter = 0; }
  // The clock of the time left, looked at on every eleventh call and drawn when its text changes.
  void tick_clock(const Clock& clock);
  // The next tick_clock looks at the time; or waits as after a drawing.
  void clock_due() { state_.clock_countdown = 0; }
  void defer_clock();
  // The sysop's F1: the other mode, drawn at the next pass.
  void swap_mode();

  // How many further pairs of tick_clock and poll at the same time would do nothing but count
  // (a watchdog aside); and counting them.
  std::size_t quiet_passes() const;
  void skip_passes(std::size_t n);

  const StatusLineState& state() const { return state_; }

 private:
  // The end of a pass: the round goes on, and the line is drawn on its first pass when it waits.
  void end_pass();

  Console& console_;
  const SessionValues& session_;
  const CountdownTimer& time_limit_;
  StatusLineState state_;
  // The seconds left that the clock text was made from.
  std::optional<std::int64_t> clock_text_seconds_;
  // The last tick_clock found the clock text showing the seconds left: at the same time it would
  // find so again.
  bool clock_text_current_ = false;
};

}  // namespace vel
