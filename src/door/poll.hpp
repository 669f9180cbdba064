#pragma once
// The poll: the one place where the watchdogs are looked at and the status line is paced, for the
// key wait between its passes and for the output before the characters of a write.
#include "door/status_line.hpp"
#include "door/watchdogs.hpp"
#include "platform/clock.hpp"

namespace vel {

// What one turn of the poll does. Its stages always run in the order of these fields.
struct PollTurn {
  // Watchdogs looked at on their own, before anything is drawn: a key wait's start, a wait for
  // room on the line.
  WatchdogSet watchdogs{};
  // The status line's pass now (the sysop's F1), with the watchdogs of a pass.
  bool status_pass = false;
  // A pass of the key wait has ended; its wait may have let time pass.
  bool pass_ended = false;
  // The caller's line is read next; and a byte is waiting there, whose reading re-arms the
  // inactivity timer.
  bool line_next = false;
  bool byte_waiting = false;
  // Characters go out next, at a time held for the whole text (or read afresh).
  bool write_next = false;
  bool time_held = false;
};

class Poll {
 public:
  Poll(Watchdogs& watchdogs, StatusLine& status_line)
      : watchdogs_(watchdogs), status_line_(status_line) {}

  // Runs the stages of `turn` at the time `clock` gives; a due watchdog ends the session.
  void run(const PollTurn& turn, const Clock& clock);

 private:
  Watchdogs& watchdogs_;
  StatusLine& status_line_;
};

}  // namespace vel
