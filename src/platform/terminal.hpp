#pragma once
// The process's own terminal as the sysop's console: drawing the virtual screen (only the cells
// that changed since the last frame) and raw mode for reading keys (platform/key_decoder.hpp
// makes BIOS keys of them), and the one raw mode every terminal line of the program is put in.
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen.hpp"

namespace vel {

// Draws a VirtualScreen on a UTF-8 terminal: CP437 as Unicode, colours as ANSI SGR, and only the
// cells that differ from the frame drawn last.
class TerminalRenderer {
 public:
  // Returns the bytes that bring the terminal from the last frame to this one (all cells on the
  // first call), cursor left at the screen's cursor. Pure, for tests.
  std::string frame(const VirtualScreen& screen);
  // The rows drawn from the top (a terminal of 24 rows has no room for the status line).
  void set_rows(int rows) { rows_ = rows; }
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
  int rows_ = VirtualScreen::rows;
  // What the terminal holds now: its cursor (0 = not known) and colours.
  int term_x_ = 0, term_y_ = 0;
  std::optional<std::uint8_t> pen_;
};

// True when both descriptors are open on the same terminal device.
bool same_terminal(int a, int b);

// What a terminal in raw mode still does. Whatever is chosen, keys arrive byte by byte and unseen:
// no line editing, no echo, no signals from keys, no flow control, no CR/NL translation on input.
struct RawOptions {
  // A line end written by anyone else still returns the carriage (a sysop's terminal); off, every
  // byte written goes out as it is (a caller's line).
  bool output_processing = false;
  // Eight bits without parity; off, a serial device's character format stays as found.
  bool eight_bits = true;
  // The bytes a read waits for (VMIN): 0 for a read that never waits.
  cc_t min_bytes = 1;
};

// The keys of the sysop's own terminal, around a screen the program draws.
inline constexpr RawOptions keyboard_raw{.output_processing = true, .min_bytes = 0};

void make_raw(termios& t, const RawOptions& options);
// tcsetattr, taken again when a signal cuts it short; false when the terminal refused.
bool set_terminal_modes(int fd, const termios& t);

// Raw mode on a terminal descriptor, its modes given back exactly as found.
class RawMode {
 public:
  RawMode() = default;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() { leave(); }

  // False, and nothing changed, when fd is no terminal or refuses the modes.
  bool enter(int fd, const RawOptions& options = keyboard_raw);
  void leave();
  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace vel
