/*
 * Draws row 25 of the local screen, paced by counting passes of the poll rather than by time. Each
 * pass advances a counter, and a waiting redraw is carried out when it reads 1; tick_clock keeps
 * its own countdown and writes the time left when the seconds have changed. quiet_passes works out
 * how many passes would only count, and skip_passes applies them in one step, so both must follow
 * any change to the pacing.
 */
#include "door/status_line.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vel {

namespace {

constexpr std::uint8_t status_attr = 0x5B;  // light cyan on magenta
constexpr std::uint8_t status_bright_attr = 0x5F;
constexpr std::uint8_t clock_attr = 0x5E;
constexpr std::uint8_t separator = 0x10;
constexpr int clock_column = 70;

// The calls of tick_clock after a drawing that do not look at the time.
constexpr std::int16_t clock_pause = 10;
// The passes of a round are counted 0..1000; the line is drawn on pass 1.
constexpr std::int16_t last_pass = 1000;

}  // namespace

StatusLine::StatusLine(Console& console, const SessionValues& session,
                       const CountdownTimer& time_limit)
    : console_(console), session_(session), time_limit_(time_limit) {}

// A due watchdog throws out of check, which leaves the pass counted but the counter not wrapped
// and the line not drawn.
void StatusLine::poll(Watchdogs& watchdogs, WatchdogSet which, const Clock& clock) {
  ++state_.poll_counter;
  watchdogs.check(which, clock);
  end_pass();
}

void StatusLine::pass() {
  ++state_.poll_counter;
  end_pass();
}

void StatusLine::end_pass() {
  // Pass 1000 is followed by 0, so a round is 1001 passes and a waiting redraw comes one pass
  // after the wrap.
  if (state_.poll_counter > last_pass) state_.poll_counter = 0;
  if (state_.poll_counter != 1) return;
  if (state_.redraw_pending) {
    state_.redraw_pending = false;
    draw();
  }
}

void StatusLine::swap_mode() {
  state_.status_mode = state_.status_mode == 1 ? 2 : 1;
  // From 0 the next pass is number 1, so the new mode shows then and not up to a round later.
  state_.poll_counter = 0;
  state_.redraw_pending = true;
}

// Row 25 is written directly, so the output window, cursor and colours of rows 1..24 stay as
// they are; a text too long for the row is cut at column 80.
void StatusLine::draw() {
  VirtualScreen& screen = console_.screen();
  int column = 1;
  auto put = [&](std::string_view text, std::uint8_t attr) {
    for (char c : text) {
      if (column > VirtualScreen::columns) return;
      screen.put_cell(column++, VirtualScreen::rows, static_cast<std::uint8_t>(c), attr);
    }
  };
  for (int x = 1; x <= VirtualScreen::columns; ++x) {
    screen.put_cell(x, VirtualScreen::rows, ' ', status_attr);
  }
  const std::string sep(1, static_cast<char>(separator));
  if (state_.status_mode == 1) {
    put(session_.drop.status_text_1 + " " + session_.drop.status_text_2, status_bright_attr);
    std::string rest = " " + sep + session_.program_name + " " + session_.program_version + " " +
                       sep + "Node " + std::to_string(session_.node_number);
    rest += ' ';
    rest += session_.local_mode ? "Local" : std::to_string(session_.drop.baud_rate);
    put(rest, status_attr);
  } else {
    std::string line =
        "F1 Help " + sep + "F2 Chat " + sep + "F7 +2 " + sep + "F8 -2 " + sep + "F10 Kick Off";
    line += sep + (session_.drop.emulation == Emulation::ascii ? ".ASC" : ".ANS") + " " + sep +
            session_.comm_type + " ";
    put(line, status_attr);
  }
  // What the clock showed is drawn again over the fresh line.
  for (std::size_t i = 0; i < state_.last_clock_text.size(); ++i) {
    // tick_clock leaves a text alone while its seconds are unchanged, so without this the clock
    // would stay blank until they change.
    screen.put_cell(clock_column + static_cast<int>(i), VirtualScreen::rows,
                    static_cast<std::uint8_t>(state_.last_clock_text[i]), clock_attr);
  }
}

void StatusLine::tick_clock(const Clock& clock) {
  clock_text_current_ = false;
  if (state_.clock_countdown > 0) {
    --state_.clock_countdown;
    return;
  }
  std::int64_t s = time_limit_.seconds_left(clock).count();
  // The same seconds make the same text, which is already shown.
  if (clock_text_seconds_ == s) {
    clock_text_current_ = true;
    return;
  }
  char text[32];
  // 3725 seconds give 62:05, padded to nine characters that fill columns 70 to 78.
  std::snprintf(text, sizeof text, "%6lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  std::string clock_text(text);
  if (clock_text == state_.last_clock_text) return;
  for (std::size_t i = 0;
       i < clock_text.size() && clock_column + static_cast<int>(i) <= VirtualScreen::columns; ++i) {
    console_.screen().put_cell(clock_column + static_cast<int>(i), VirtualScreen::rows,
                               static_cast<std::uint8_t>(clock_text[i]), clock_attr);
  }
  state_.clock_countdown = clock_pause;
  state_.last_clock_text = clock_text;
  clock_text_seconds_ = s;
}

void StatusLine::defer_clock() {
  state_.clock_countdown = clock_pause;
}

std::size_t StatusLine::quiet_passes() const {
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  if (state_.clock_countdown > 0) {
    limit = std::min(limit, static_cast<std::size_t>(state_.clock_countdown));
  } else if (!clock_text_current_) {
    return 0;
  }
  int p = state_.poll_counter;
  // count_pass does not wrap the counter, so it can stand past the round; an ordinary pass has to
  // bring it back first.
  if (p < 0 || p > last_pass) return 0;
  if (state_.redraw_pending) {
    if (p == 0) return 0;
    // From pass 5 this allows 996 passes, which bring the counter to 0; the one after them draws.
    limit = std::min(limit, static_cast<std::size_t>(last_pass + 1 - p));
  }
  return limit;
}

// n must not exceed what quiet_passes gave, or the countdown would drop below zero and a waiting
// redraw could be passed over.
void StatusLine::skip_passes(std::size_t n) {
  if (n == 0) return;
  if (state_.clock_countdown > 0) {
    state_.clock_countdown =
        static_cast<std::int16_t>(state_.clock_countdown - static_cast<std::int16_t>(n));
  }
  // From 998, five passes go 999, 1000, 0, 1, 2; likewise 1003 modulo 1001 is 2.
  state_.poll_counter =
      static_cast<std::int16_t>((static_cast<std::size_t>(state_.poll_counter) + n) %
                                (static_cast<std::size_t>(last_pass) + 1));
}

}  // namespace vel
