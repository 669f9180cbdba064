#include "door/poll.hpp"

namespace vel {

// The stages keep the door's one order, which decides what an ended caller's local screen last
// shows and which ending wins when two are due:
// - watchdogs asked for alone come before anything is drawn;
// - at the end of a key wait's pass, what its wait may have brought (the time limit, a lost
//   carrier, a signal) is looked at before the pass's clock tick: an ending draws nothing after it;
// - before the line is read, the round and the clock go first and the caller's inactivity last,
//   not at all for a waiting byte: that byte is the caller's, and reading it re-arms the timer;
// - before a write, the clock goes first, then the watchdogs in the order of WatchdogSet, the
//   signals with the status line's pass; on a held time the later characters need no new look.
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
