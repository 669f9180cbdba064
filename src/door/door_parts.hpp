#pragma once
// A door's parts, for the door's own sources (and its tests): the watchdogs, the status line, the
// poll that runs both, and the colour writer whose writes pass the poll.
#include "door/colour_writer.hpp"
#include "door/door.hpp"
#include "door/poll.hpp"
#include "door/status_line.hpp"
#include "door/watchdogs.hpp"

namespace vel {

struct Door::Parts {
  explicit Parts(Door& door)
      : watchdogs(door.session_, door.port_, door.env_.observer,
                  [&door](std::string_view message) { door.watchdog_ending(message); }),
        status_line(door.env_.console, door.session_, watchdogs.timers().time_limit_timer),
        writer(door.env_.clock, door.env_.console, door.session_, door.port_, status_line,
               watchdogs),
        poll(watchdogs, status_line) {}

  Watchdogs watchdogs;
  StatusLine status_line;
  ColourWriter writer;
  Poll poll;
};

inline Watchdogs& Door::watchdogs() {
  return parts_->watchdogs;
}
inline StatusLine& Door::status_line() {
  return parts_->status_line;
}
inline ColourWriter& Door::writer() {
  return parts_->writer;
}

}  // namespace vel
