// Colour-coded output: the host's backtick codes become ANSI sequences for the caller and colour
// changes on the local screen; every character passes the watchdogs.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "door/door.hpp"
#include "door/number.hpp"

namespace vel {

namespace {

struct ColourCode {
  char code;
  int colour;
};
constexpr std::array<ColourCode, 15> colour_codes = {{{'1', 1},
                                                      {'2', 2},
                                                      {'3', 3},
                                                      {'4', 4},
                                                      {'5', 5},
                                                      {'6', 6},
                                                      {'7', 7},
                                                      {'8', 8},
                                                      {'9', 9},
                                                      {'0', 10},
                                                      {'!', 11},
                                                      {'@', 12},
                                                      {'#', 13},
                                                      {'$', 14},
                                                      {'%', 15}}};

// A PC colour 8..15 is the bright form (attribute 1) of the colour 0..7.
std::string foreground_sequence(int colour) {
  std::string sequence = colour & 8 ? "\x1b[1;" : "\x1b[0;";
  sequence += std::to_string(30 + pc_to_ansi[colour & 7]);
  return sequence;
}

// The whole sequence set_foreground sends for each colour, made once.
const std::array<std::string, 16>& foreground_sequences() {
  static const std::array<std::string, 16> sequences = [] {
    std::array<std::string, 16> made;
    for (int colour = 0; colour < 16; ++colour) made[colour] = foreground_sequence(colour) + "m";
    return made;
  }();
  return sequences;
}

int background_number(int colour) {
  return 40 + pc_to_ansi[colour & 7];
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace

void Door::show(std::string_view text) {
  // Characters found quiet belong to the time they were checked against.
  if (!output_clock_.held()) quiet_budget_ = 0;
  output_clock_.hold();
  struct Release {
    OutputClock& clock;
    ~Release() { clock.release(); }
  } release{output_clock_};
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      std::size_t end = std::min(text.find('`', i), text.size());
      put_run({reinterpret_cast<const std::uint8_t*>(text.data()) + i, end - i});
      i = end;
      continue;
    }
    if (i + 1 == text.size()) {
      put_char('`');
      return;
    }
    char code = upper(text[i + 1]);
    bool matched = false;
    for (const ColourCode& entry : colour_codes) {
      if (entry.code == code) {
        set_foreground(entry.colour);
        matched = true;
        break;
      }
    }
    if (matched || code == 'B') {
      i += 2;  // a B code shows nothing
    } else if (code == '*') {
      // A column code cut short by the end of the text is consumed without effect.
      if (i + 4 <= text.size()) {
        auto column = parse_number(text.substr(i + 2, 2));
        if (column && *column >= 0) {
          goto_xy(static_cast<int>(*column), console().screen().where_y());
        }
      }
      i += 4;
    } else {
      put_char('`');
      ++i;
    }
  }
}

void Door::show_line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  show(line);
  ++output_.line_counter;
  if (output_.line_counter >= 24) {
    output_.line_counter = 1;
    page_pause();
  }
}

void Door::show_number(std::int32_t n) {
  show(std::to_string(n));
}

void Door::show_number_line(std::int32_t n) {
  show_line(std::to_string(n));
}

void Door::clear_screen() {
  if (!session_.local_mode) put_char(0x0C);
  // The ANSI interpreter has just cleared the window for the form feed.
  if (session_.local_mode || session_.drop.emulation != Emulation::ansi)
    console().screen().clear_window();
  output_.line_counter = 1;
  output_.last_foreground.reset();
}

void Door::goto_xy(int column, int row) {
  console().screen().goto_xy(column, row);
  output_.line_counter = static_cast<std::uint8_t>(row);
  if (!session_.local_mode)
    show("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f");
}

void Door::clear_to_eol() {
  if (!session_.local_mode) show("\x1b[K");
  console().screen().clear_to_eol();
}

void Door::clear_lines(int column, int first, int last) {
  for (int row = first; row <= last; ++row) {
    goto_xy(column, row);
    clear_to_eol();
  }
}

void Door::set_foreground(int colour) {
  if (!session_.colour_enabled) return;
  if (output_.last_foreground == colour) return;
  output_.last_foreground = colour;
  console().screen().set_foreground(colour);
  output_.current_foreground = colour;
  if (!session_.local_mode) show(foreground_sequences()[static_cast<std::size_t>(colour & 15)]);
}

void Door::set_background(int colour) {
  if (!session_.colour_enabled) return;
  if (colour >= 8 && colour <= 15) colour -= 8;
  console().screen().set_background(colour);
  output_.current_background = colour;
  if (!session_.local_mode) show("\x1b[" + std::to_string(background_number(colour)) + "m");
}

void Door::set_colours(int foreground, int background) {
  if (!session_.colour_enabled) return;
  console().screen().set_foreground(foreground);
  output_.current_foreground = foreground;
  if (background >= 8 && background <= 15) background -= 8;
  console().screen().set_background(background);
  output_.current_background = background;
  if (!session_.local_mode) {
    show(foreground_sequence(foreground) + ";" + std::to_string(background_number(background)) +
         "m");
  }
}

void Door::put_char(std::uint8_t c) {
  checks_before_char();
  if (!session_.local_mode) send_char(c);
  show_locally(c);
}

void Door::checks_before_char() {
  quiet_budget_ = 0;
  status_clock();
  check_watchdogs({.inactivity = true, .time_limit = true, .carrier = true});
  // On a held time, with nothing done to the line in between, the time limit and carrier would
  // read as they just did.
  if (output_clock_.held()) {
    status_poll({.signals = true});
  } else {
    status_poll();
  }
}

void Door::send_char(std::uint8_t c) {
  quiet_budget_ = 0;
  // A full line waits for room; the watchdogs keep running meanwhile, nothing is dropped.
  while (!port_.room_to_send()) {
    output_clock_.refresh();
    check_watchdogs(all_watchdogs);
  }
  port_.send(c);
  if (port_.error_status() != 0) {
    local_line("");
    local_line("Failed TO PutChar!");
    throw ProgramEnd{0};
  }
}

// Within one text the watchdogs look at one held time, and the line changes only when it writes.
// So once a character has passed its checks and gone into the line's buffer without a write,
// the characters after it would pass theirs alike until the status line or its clock has
// something to draw: they go into the buffer together and only their counts are taken.
void Door::put_run(std::span<const std::uint8_t> run) {
  while (!run.empty()) {
    // Quiet characters left over from the run before (a colour code between) go on quietly.
    bool checked = quiet_budget_ == 0;
    if (checked) {
      checks_before_char();
      quiet_budget_ = quiet_chars();
    }
    std::size_t count =
        checked ? 1 + std::min(quiet_budget_, run.size() - 1) : std::min(quiet_budget_, run.size());
    if (!session_.local_mode) {
      count = port_.send(run.first(count));
      if (count == 0) {
        // The buffer is full: this character waits for room as put_char's would.
        if (!checked) count_quiet_chars(1);
        quiet_budget_ = 0;
        send_char(run[0]);
        show_locally(run[0]);
        run = run.subspan(1);
        continue;
      }
    }
    std::size_t quiet = checked ? count - 1 : count;
    count_quiet_chars(quiet);
    quiet_budget_ -= quiet;
    show_locally(run.first(count));
    run = run.subspan(count);
  }
}

std::size_t Door::quiet_chars() {
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  if (status_.clock_countdown > 0) {
    limit = std::min(limit, static_cast<std::size_t>(status_.clock_countdown));
  } else if (!clock_text_current_) {
    return 0;
  }
  // The counter runs 0..1000 and round again; the status line is drawn when it reaches 1.
  int p = status_.poll_counter;
  if (p < 0 || p > 1000) return 0;
  if (status_.redraw_pending) {
    if (p == 0) return 0;
    limit = std::min(limit, static_cast<std::size_t>(1001 - p));
  }
  return limit;
}

void Door::count_quiet_chars(std::size_t n) {
  if (n == 0) return;
  if (status_.clock_countdown > 0) {
    status_.clock_countdown =
        static_cast<std::int16_t>(status_.clock_countdown - static_cast<std::int16_t>(n));
  }
  status_.poll_counter =
      static_cast<std::int16_t>((static_cast<std::size_t>(status_.poll_counter) + n) % 1001);
}

void Door::show_locally(std::uint8_t c) {
  if (session_.drop.emulation == Emulation::ansi) {
    console().ansi().feed(c);
    for (int n = console().ansi().take_beeps(); n > 0; --n) console().beep();
  } else if (c == 0x07) {
    console().beep();
  } else {
    console().screen().write_char(c);
  }
}

void Door::show_locally(std::span<const std::uint8_t> text) {
  while (!text.empty()) {
    std::size_t n =
        session_.drop.emulation == Emulation::ansi ? console().ansi().feed_text(text) : 0;
    if (n == 0) {
      show_locally(text[0]);
      n = 1;
    }
    text = text.subspan(n);
  }
}

void Door::page_pause() {
  show("<More>");
  get_key();
  show("\b\b\b\b\b\b");
  show("      ");
  show("\b\b\b\b\b\b");
  clear_screen();
}

}  // namespace vel
