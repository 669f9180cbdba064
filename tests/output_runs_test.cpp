// Text sent in runs must reach the caller and the local screen exactly as when each character is
// put on its own: the same bytes, the same screen and status line, the same counters, the same
// ending at the same character.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/door_access.hpp"
#include "support/session_fixture.hpp"

namespace vel {
namespace {

using test::DoorHarness;
using test::DropLines;

// A long page: colour codes, column codes, cursor sequences, a bell, lines past the window's
// bottom (scrolling) and past its right edge (wrapping).
std::string long_page() {
  std::string page;
  for (int i = 0; i < 40; ++i) {
    page += "  `2[`0" + std::to_string(i) + "`2] `!a midget charges, `*50`@swings\a, misses\r\n";
    if (i % 7 == 0) page += "\x1b[5;10f`%" + std::string(95, '#') + "\r\n";
  }
  return page;
}

struct Step {
  const char* name;
  // What happens to one harness; the same is done to both.
  std::function<void(DoorHarness&)> act;
};

void start(DoorHarness& h, const DropLines& drop) {
  h.write_drop(drop);
  h.write_players({test::sample_player("Zed")});
  h.door.set_program("VLM", "2.0");
  h.door.start_session(h.args());
  h.door.load_player();
}

// Plays the steps on a line that takes runs and on one that takes single bytes, comparing
// everything either shows after each step; a step may end the program.
void expect_same(const DropLines& drop, const std::vector<Step>& steps) {
  DoorHarness runs;
  DoorHarness single;
  single.line.takes_runs = false;
  start(runs, drop);
  start(single, drop);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    bool ended_runs = false;
    bool ended_single = false;
    try {
      step.act(runs);
    } catch (const ProgramEnd&) {
      ended_runs = true;
    }
    try {
      step.act(single);
    } catch (const ProgramEnd&) {
      ended_single = true;
    }
    EXPECT_EQ(ended_runs, ended_single);
    EXPECT_EQ(runs.line.sent, single.line.sent);
    EXPECT_EQ(runs.line.send_count, single.line.send_count);
    EXPECT_EQ(runs.console.screen().dump(), single.console.screen().dump());
    for (int column = 1; column <= VirtualScreen::columns; ++column) {
      EXPECT_EQ(runs.console.screen().cell(column, VirtualScreen::rows),
                single.console.screen().cell(column, VirtualScreen::rows))
          << "status line column " << column;
    }
    EXPECT_EQ(runs.console.screen().where_x(), single.console.screen().where_x());
    EXPECT_EQ(runs.console.screen().where_y(), single.console.screen().where_y());
    EXPECT_EQ(DoorAccess::status_line(runs.door).state().poll_counter,
              DoorAccess::status_line(single.door).state().poll_counter);
    EXPECT_EQ(DoorAccess::status_line(runs.door).state().clock_countdown,
              DoorAccess::status_line(single.door).state().clock_countdown);
    EXPECT_EQ(DoorAccess::status_line(runs.door).state().last_clock_text,
              DoorAccess::status_line(single.door).state().last_clock_text);
    EXPECT_EQ(runs.console.notices, single.console.notices);
    EXPECT_EQ(runs.console.beeps, single.console.beeps);
    if (ended_runs || ended_single) return;
  }
}

TEST(OutputRuns, ALongPageAsEachCharacterAlone) {
  const std::string page = long_page();
  ASSERT_GT(page.size(), 2000u);  // the poll counter goes round more than once
  for (const char* emulation : {"3", "1"}) {
    SCOPED_TRACE(emulation);
    DropLines drop;
    drop.emulation = emulation;
    expect_same(drop, {
                          {"page", [&](DoorHarness& h) { h.door.show(page); }},
                          // The clock's text changes between pages.
                          {"later page",
                           [&](DoorHarness& h) {
                             h.clock.advance(Millis{1700});
                             h.door.show(page);
                           }},
                          {"lines",
                           [&](DoorHarness& h) {
                             for (int i = 0; i < 30; ++i) {
                               h.clock.advance(Millis{333});
                               h.door.show("`3line " + std::to_string(i) + "\r\n");
                             }
                           }},
                          {"clear", [&](DoorHarness& h) { h.door.clear_screen(); }},
                      });
  }
}

TEST(OutputRuns, ARefusedByteEndsAtTheSameCharacter) {
  const std::string page = long_page();
  for (std::size_t accepted : {0u, 1u, 37u, 1500u}) {
    SCOPED_TRACE(accepted);
    expect_same({}, {
                        {"first page", [&](DoorHarness& h) { h.door.show("`2ready\r\n"); }},
                        {"refusal",
                         [&](DoorHarness& h) {
                           h.line.fail_send_after(h.line.send_count + accepted);
                           h.door.show(page);
                         }},
                    });
  }
}

TEST(OutputRuns, AWatchdogDueBeforeATextEndsItAlike) {
  const std::string page = long_page();
  expect_same({}, {
                      {"page", [&](DoorHarness& h) { h.door.show(page); }},
                      {"carrier gone",
                       [&](DoorHarness& h) {
                         h.line.drop_carrier_at(h.clock.now() + Millis{10});
                         h.clock.advance(Millis{20});
                         h.door.show(page);
                       }},
                  });
  expect_same({}, {
                      {"page", [&](DoorHarness& h) { h.door.show(page); }},
                      {"time up",
                       [&](DoorHarness& h) {
                         h.clock.advance(Millis{61 * 60 * 1000});
                         h.door.show(page);
                       }},
                  });
}

}  // namespace
}  // namespace vel
