#pragma once
// The process's own terminal as the sysop's console: drawing the virtual screen (only the cells
// that changed since the last frame) and raw mode for reading keys (platform/key_decoder.hpp
// makes BIOS keys of them).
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
