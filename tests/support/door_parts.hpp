#pragma once
// A door's three parts on their own, on a scripted clock, console and caller's line: the
// watchdogs, the status line and the colour writer, wired as a door wires them. A watchdog's
// ending is written down instead of saving a record.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/colour_writer.hpp"
#include "door/status_line.hpp"
#include "door/watchdogs.hpp"
#include "platform/exit_chain.hpp"
#include "serial/port.hpp"
#include "support/fake_clock.hpp"
#include "support/line_calls.hpp"
#include "support/scripted_console.hpp"
#include "support/scripted_driver.hpp"

namespace vel::test {

struct DoorParts {
  explicit DoorParts(bool local = false) {
    session.program_name = "VLM";
    session.program_version = "2.0";
    session.node_number = 1;
    session.comm_type = "Fossil";
    session.drop.status_text_1 = "Sir Test";
    session.drop.status_text_2 = "Tester";
    session.drop.baud_rate = 38400;
    session.local_mode = local;
    port.select(std::make_unique<ScriptedDriver>(line));
    port.open(line_setup(0, 2048, 2078));
    session.port_opened = true;
    watchdogs.timers().time_limit_timer.set(clock, Seconds{3600});
    watchdogs.timers().inactivity_timer.set(clock, inactivity_limit);
  }
  DoorParts(const DoorParts&) = delete;
  DoorParts& operator=(const DoorParts&) = delete;

  std::string row25() const { return console.screen().row_text(VirtualScreen::rows); }

  FakeClock clock;
  ScriptedConsole console{clock};
  ScriptedLine line{clock};
  Port port;
  SessionValues session;
  std::vector<std::string> endings;
  Watchdogs watchdogs{session, port, nullptr,
                      [this](std::string_view message) { endings.emplace_back(message); }};
  StatusLine status_line{console, session, watchdogs.timers().time_limit_timer};
  ColourWriter writer{clock, console, session, port, status_line, watchdogs};
};

}  // namespace vel::test
