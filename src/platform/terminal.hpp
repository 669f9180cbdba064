#pragma once
// The process's own terminal as the sysop's console: drawing the virtual screen (only the cells
// that changed since the last frame) and reading keys in raw mode.
#include <termios.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/screen.hpp"

namespace vel {

// Draws a VirtualScreen on a UTF-8 terminal: CP437 as Unicode, colours as ANSI SGR, and only the
// cells that differ from the frame drawn last.
class TerminalRenderer {
 public:
  // Returns the bytes that bring the terminal from the last frame to this one (all cells on the
  // first call), cursor left at the screen's cursor. Pure, for tests.
  std::string frame(const VirtualScreen& screen);
  void invalidate() {
    have_last_ = false;
    term_x_ = term_y_ = 0;
    pen_.reset();
  }

 private:
  void move_to(std::string& out, int column, int row);
  void set_pen(std::string& out, std::uint8_t attr);
  void draw_cell(std::string& out, int column, int row, const Cell& cell);

  VirtualScreen last_;
  bool have_last_ = false;
  // What the terminal holds now: its cursor (0 = not known) and colours.
  int term_x_ = 0, term_y_ = 0;
  std::optional<std::uint8_t> pen_;
};

// A local key in the BIOS form: a plain key is its byte; an extended key is 0 followed by its
// scan code (F1..F10 are 3Bh..44h).
// Decodes the byte stream of xterm-like terminals, VT220, the Linux console and tmux/screen into
// that form. It never reads the clock itself: the caller says how much time passed, so that a
// lone ESC is told apart from the start of a sequence.
class KeyDecoder {
 public:
  void feed(std::uint8_t byte, Millis at);
  // Called when no byte came for a while: a pending lone ESC becomes a key after the timeout.
  void idle(Millis at);
  bool has_key() const { return !out_.empty(); }
  // When a pending ESC must be looked at again, even if no further byte comes.
  std::optional<Millis> deadline() const {
    if (pending_.empty()) return std::nullopt;
    return pending_since_ + escape_timeout;
  }
  std::uint8_t next();  // the next byte of the BIOS key stream (0 when empty)
  static constexpr Millis escape_timeout{50};

 private:
  void finish_sequence();
  void start(std::uint8_t byte, Millis at);
  bool sequence_complete() const;
  void emit(std::uint8_t b) { out_.push_back(b); }
  std::string pending_;  // an escape sequence being collected
  Millis pending_since_{0};
  std::deque<std::uint8_t> out_;
};

// True when both descriptors are open on the same terminal device.
bool same_terminal(int a, int b);

// Raw mode on a terminal descriptor, restored as found.
class RawMode {
 public:
  bool enter(int fd);
  void leave();
  ~RawMode() { leave(); }

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace vel
