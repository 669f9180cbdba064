#pragma once
// The caller's output: the host's backtick colour codes become ANSI sequences for the caller and
// colour changes on the local screen. Each write passes the poll (the watchdogs) before its first
// character, and every character paces the status line as if put one by one, while a text that
// provably draws nothing goes out in one run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "door/poll.hpp"
#include "door/session_values.hpp"
#include "door/status_line.hpp"
#include "door/watchdogs.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "serial/port.hpp"

namespace vel {

struct OutputState {
  std::uint8_t line_counter = 1;
  std::optional<int> last_foreground;  // none until a colour has gone out
  int current_foreground = 7;
  int current_background = 0;
};

// A line on the local screen only (never to the caller), also passed to the console's notice.
void local_line(Console& console, std::string_view text);

// The time the characters of one text are checked against: taken once per text and again
// whenever the output waits, so the watchdogs cost no clock read per character.
class OutputClock final : public Clock {
 public:
  explicit OutputClock(Clock& real) : real_(real) {}
  Millis now() const override { return held_ ? *held_ : real_.now(); }
  void sleep(Millis duration) override { real_.sleep(duration); }
  void wait_readable(std::span<const int> fds, Millis timeout) override {
    real_.wait_readable(fds, timeout);
  }
  LocalDateTime local_time() const override { return real_.local_time(); }
  // Held while depth > 0; nested texts (a colour change inside a text) keep the outer time.
  void hold() {
    if (depth_++ == 0) held_ = real_.now();
  }
  void release() {
    if (--depth_ == 0) held_.reset();
  }
  void refresh() {
    if (held_) held_ = real_.now();
  }
  bool held() const { return held_.has_value(); }

 private:
  Clock& real_;
  std::optional<Millis> held_;
  int depth_ = 0;
};

class ColourWriter {
 public:
  ColourWriter(Clock& clock, Console& console, const SessionValues& session, Port& port,
               StatusLine& status_line, Watchdogs& watchdogs);

  void show(std::string_view text);
  void put_char(std::uint8_t c);
  void clear_screen();
  void goto_xy(int column, int row);
  void clear_to_eol();
  void clear_lines(int column, int first, int last);
  void set_foreground(int colour);
  void set_background(int colour);
  void set_colours(int foreground, int background);

  // A line end counted: true when the page is full, and the count starts again.
  bool count_line();
  // The count starts again: the caller has read the page.
  void reset_line_count() { output_.line_counter = 1; }
  // The next colour code goes out again, whatever was sent last.
  void forget_foreground() { output_.last_foreground.reset(); }
  // The output has waited for the line: the held time is read again, and no character left is
  // known to be quiet.
  void flushed();

  // The time the watchdogs look at: the text's while one goes out, the real one between texts.
  const Clock& clock() const { return clock_; }
  const OutputState& state() const { return output_; }

 private:
  void show_locally(std::uint8_t c);
  void show_locally(std::span<const std::uint8_t> text);
  // Characters without colour codes, as put_char would put them one by one.
  void put_run(std::span<const std::uint8_t> run);
  // The poll before a write's first character, the status line's pace before every other; and a
  // character's wait for room and send.
  void checks_before_char();
  void send_char(std::uint8_t c);

  OutputClock clock_;
  Console& console_;
  const SessionValues& session_;
  Port& port_;
  StatusLine& status_line_;
  Poll poll_;
  OutputState output_;
  // The next character starts a write: a new text, or the line written or waited for since the
  // last poll.
  bool poll_due_ = true;
  // How many characters after the last one checked in this text would pass their checks with
  // nothing to do but count: the same held time, nothing written to the line since.
  std::size_t quiet_budget_ = 0;
};

}  // namespace vel
