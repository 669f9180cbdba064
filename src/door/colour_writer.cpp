#include "door/colour_writer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "door/number.hpp"
#include "platform/exit_chain.hpp"

namespace vel {

namespace {

// Lines on a page before the caller is given a pause.
constexpr std::uint8_t page_lines = 24;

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

ColourWriter::ColourWriter(Clock& clock, Console& console, const SessionValues& session, Port& port,
                           StatusLine& status_line, Watchdogs& watchdogs)
    : clock_(clock),
      console_(console),
      session_(session),
      port_(port),
      status_line_(status_line),
      poll_(watchdogs, status_line) {}

void ColourWriter::show(std::string_view text) {
  // Characters found quiet belong to the time they were checked against; a new text is a new
  // write, which the watchdogs look at before its first character.
  if (!clock_.held()) {
    quiet_budget_ = 0;
    poll_due_ = true;
  }
  clock_.hold();
  struct Release {
    OutputClock& clock;
    ~Release() { clock.release(); }
  } release{clock_};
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
          goto_xy(static_cast<int>(*column), console_.screen().where_y());
        }
      }
      i += 4;
    } else {
      put_char('`');
      ++i;
    }
  }
}

void ColourWriter::clear_screen() {
  if (!session_.local_mode) put_char(0x0C);
  // The ANSI interpreter has just cleared the window for the form feed.
  if (session_.local_mode || session_.drop.emulation != Emulation::ansi)
    console_.screen().clear_window();
  output_.line_counter = 1;
  output_.last_foreground.reset();
}

void ColourWriter::goto_xy(int column, int row) {
  console_.screen().goto_xy(column, row);
  output_.line_counter = static_cast<std::uint8_t>(row);
  if (!session_.local_mode)
    show("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f");
}

void ColourWriter::clear_to_eol() {
  if (!session_.local_mode) show("\x1b[K");
  console_.screen().clear_to_eol();
}

void ColourWriter::clear_lines(int column, int first, int last) {
  for (int row = first; row <= last; ++row) {
    goto_xy(column, row);
    clear_to_eol();
  }
}

void ColourWriter::set_foreground(int colour) {
  if (!session_.colour_enabled) return;
  if (output_.last_foreground == colour) return;
  output_.last_foreground = colour;
  console_.screen().set_foreground(colour);
  output_.current_foreground = colour;
  if (!session_.local_mode) show(foreground_sequences()[static_cast<std::size_t>(colour & 15)]);
}

void ColourWriter::set_background(int colour) {
  if (!session_.colour_enabled) return;
  if (colour >= 8 && colour <= 15) colour -= 8;
  console_.screen().set_background(colour);
  output_.current_background = colour;
  if (!session_.local_mode) show("\x1b[" + std::to_string(background_number(colour)) + "m");
}

void ColourWriter::set_colours(int foreground, int background) {
  if (!session_.colour_enabled) return;
  console_.screen().set_foreground(foreground);
  output_.current_foreground = foreground;
  if (background >= 8 && background <= 15) background -= 8;
  console_.screen().set_background(background);
  output_.current_background = background;
  if (!session_.local_mode) {
    show(foreground_sequence(foreground) + ";" + std::to_string(background_number(background)) +
         "m");
  }
}

void ColourWriter::put_char(std::uint8_t c) {
  checks_before_char();
  if (!session_.local_mode) send_char(c);
  show_locally(c);
}

void ColourWriter::checks_before_char() {
  quiet_budget_ = 0;
  if (poll_due_ || !clock_.held()) {
    poll_due_ = false;
    poll_.run({.write_next = true, .time_held = clock_.held()}, clock_);
    return;
  }
  // The same held time, and the line not written since the poll: every watchdog would read as it
  // did then, so the character only paces the status line.
  status_line_.tick_clock(clock_);
  status_line_.pass();
}

void ColourWriter::send_char(std::uint8_t c) {
  quiet_budget_ = 0;
  // A full line waits for room; the watchdogs keep running meanwhile, nothing is dropped.
  while (!port_.room_to_send()) {
    clock_.refresh();
    poll_.run({.watchdogs = all_watchdogs}, clock_);
  }
  // Asking for room may have written to the line: the next character is a new write.
  poll_due_ = true;
  if (port_.send(c) != 0) {
    local_line(console_, "");
    local_line(console_, "Failed TO PutChar!");
    throw ProgramEnd{0, EndKind::failed_send};
  }
}

// Within one write the time is held and the watchdogs have had their look; what is left for each
// character is the status line's pace. Once a pace has found nothing to draw, the characters after
// it would find the same until the status line or its clock has something to do: they go into the
// line's buffer together and only their counts are taken.
void ColourWriter::put_run(std::span<const std::uint8_t> run) {
  while (!run.empty()) {
    // Quiet characters left over from the run before (a colour code between) go on quietly.
    bool checked = quiet_budget_ == 0;
    if (checked) {
      checks_before_char();
      quiet_budget_ = status_line_.quiet_passes();
    }
    std::size_t count =
        checked ? 1 + std::min(quiet_budget_, run.size() - 1) : std::min(quiet_budget_, run.size());
    if (!session_.local_mode) {
      count = port_.send(run.first(count));
      if (count == 0) {
        // The buffer is full: this character waits for room as put_char's would.
        if (!checked) status_line_.skip_passes(1);
        quiet_budget_ = 0;
        send_char(run[0]);
        show_locally(run[0]);
        run = run.subspan(1);
        continue;
      }
    }
    std::size_t quiet = checked ? count - 1 : count;
    status_line_.skip_passes(quiet);
    quiet_budget_ -= quiet;
    show_locally(run.first(count));
    run = run.subspan(count);
  }
}

void ColourWriter::show_locally(std::uint8_t c) {
  if (session_.drop.emulation == Emulation::ansi) {
    console_.ansi().feed(c);
    for (int n = console_.ansi().take_beeps(); n > 0; --n) console_.beep();
  } else if (c == 0x07) {
    console_.beep();
  } else {
    console_.screen().write_char(c);
  }
}

void ColourWriter::show_locally(std::span<const std::uint8_t> text) {
  while (!text.empty()) {
    std::size_t n =
        session_.drop.emulation == Emulation::ansi ? console_.ansi().feed_text(text) : 0;
    if (n == 0) {
      show_locally(text[0]);
      n = 1;
    }
    text = text.subspan(n);
  }
}

bool ColourWriter::count_line() {
  ++output_.line_counter;
  if (output_.line_counter < page_lines) return false;
  output_.line_counter = 1;
  return true;
}

void ColourWriter::flushed() {
  clock_.refresh();
  quiet_budget_ = 0;
  poll_due_ = true;
}

void local_line(Console& console, std::string_view text) {
  VirtualScreen& screen = console.screen();
  for (char c : text) screen.write_char(static_cast<std::uint8_t>(c));
  screen.write_char('\r');
  screen.write_char('\n');
  if (!text.empty()) console.notice(text);
}

}  // namespace vel
