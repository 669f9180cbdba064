#include "door/poll.hpp"

namespace vel {

// The order decides what an ended caller last sees and which ending wins when two are due:
// - watchdogs asked for on their own come before anything is drawn;
// - after a pass's wait, the time limit, carrier and signals it may have brought come before the
//   pass's clock tick, so an ending draws nothing of a wait that ended it;
// - before the line is read, the round is counted and the clock ticks first, and inactivity comes
//   last, skipped for a waiting byte: that byte is the caller's, and reading it re-arms the timer;
// - before a write, the clock ticks first, then the watchdogs in their one order, the signals with
//   the status line's pass; a held time reads the time limit and carrier as the write's start did.
void Poll::run(const PollTurn& turn, const Clock& clock) {
  watchdogs_.check(turn.watchdogs, clock);
  if (turn.status_pass) status_line_.poll(watchdogs_, poll_watchdogs, clock);
  if (turn.pass_ended) {
    status_line_.poll(watchdogs_, poll_watchdogs, clock);
    status_line_.tick_clock(clock);
  }
  if (turn.line_next) {
    status_line_.count_pass();
    status_line_.tick_clock(clock);
    // Right after a pass's end the same watchdogs would read as they just did.
    status_line_.poll(watchdogs_, turn.pass_ended ? WatchdogSet{} : poll_watchdogs, clock);
    if (!turn.byte_waiting) watchdogs_.check({.inactivity = true}, clock);
  }
  if (turn.write_next) {
    status_line_.tick_clock(clock);
    watchdogs_.check({.inactivity = true, .time_limit = true, .carrier = true}, clock);
    status_line_.poll(watchdogs_, turn.time_held ? WatchdogSet{.signals = true} : poll_watchdogs,
                      clock);
  }
}

}  // namespace vel
