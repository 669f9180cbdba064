#pragma once
// The 80x25 local screen on a terminal of any size, as the sysop's own terminal and
// velmarro-console draw it: whole; at 24 rows without its status line, which then goes to the
// window's title; smaller, not at all, a line saying so in its place. A terminal that changes its
// size (SIGWINCH) is fitted again and gets the whole view anew.
#include <string>
#include <string_view>

#include "platform/screen.hpp"
#include "platform/terminal.hpp"

namespace vel {

// The alternate screen, and the window's title kept on the terminal's title stack, so that both
// are given back as they were.
inline constexpr std::string_view view_enter = "\x1b[?1049h\x1b[22;2t\x1b[0m\x1b[H\x1b[2J";
inline constexpr std::string_view view_leave = "\x1b[0m\x1b[?25h\x1b[23;2t\x1b[?1049l";

// The size of the terminal at fd; 80x25, the size it is meant to be, when it tells none.
struct TerminalSize {
  int columns = VirtualScreen::columns;
  int rows = VirtualScreen::rows;
};
TerminalSize terminal_size(int fd);

// How the 80x25 screen fits a terminal: whole, without its status line, or not at all.
enum class ScreenFit { whole, status_in_title, too_small };
ScreenFit screen_fit(TerminalSize size);

// The line a terminal too small for the screen shows instead of it.
std::string too_small_line(TerminalSize size);

// A screen's status line as the window's title (OSC 2): blanks at its end dropped, every byte its
// PC glyph (the status line's arrows are bytes below 20h), so no control reaches the title.
std::string status_title(const VirtualScreen& screen);

// For a program that draws the screen on its own terminal: SIGWINCH is caught from now on (a wait
// it cuts short ends with EINTR), and resized() tells once after each one.
void catch_resizes();
bool resized();
// What a handler of the program's own SIGWINCH calls (the node's also wakes its idle wait), so
// that resized() tells of it. Safe in a signal handler.
void note_resize();

class ScreenView {
 public:
  // The bytes that clear the terminal for a whole new frame at this size (with the note when it
  // is too small). Pure, for tests.
  std::string fit(TerminalSize size);
  // The bytes that bring the terminal to this screen: nothing while it is too small.
  std::string frame(const VirtualScreen& screen);
  ScreenFit current() const { return fit_; }

 private:
  TerminalRenderer renderer_;
  ScreenFit fit_ = ScreenFit::whole;
  std::string title_;  // the title last sent
};

}  // namespace vel
