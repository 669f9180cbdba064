#include "platform/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace vel {

// ---------------------------------------------------------------------------------------------
// TerminalRenderer

void TerminalRenderer::move_to(std::string& out, int column, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
  term_x_ = column;
  term_y_ = row;
}

// Every change of colours is sent whole, starting from a reset, so that what the terminal did
// with an earlier attribute never leaks into the next one.
void TerminalRenderer::set_pen(std::string& out, std::uint8_t attr) {
  if (pen_ && *pen_ == attr) return;
  int foreground = attr & 0x0F;
  int background = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  if (foreground >= 8) out += "1;";
  if (attr & 0x80) out += "5;";
  out += '3';
  out += static_cast<char>('0' + pc_to_ansi[foreground & 0x07]);
  out += ";4";
  out += static_cast<char>('0' + pc_to_ansi[background]);
  out += 'm';
  pen_ = attr;
}

void TerminalRenderer::draw_cell(std::string& out, int column, int row, const Cell& cell) {
  if (term_x_ != column || term_y_ != row) move_to(out, column, row);
  set_pen(out, cell.attr);
  append_utf8(out, cp437_to_unicode(cell.ch));
  // After the last column terminals differ (pending wrap or not), so the position is not known.
  term_x_ = column < VirtualScreen::columns ? column + 1 : 0;
}

std::string TerminalRenderer::frame(const VirtualScreen& screen) {
  std::string out;
  bool full = !have_last_;
  for (int y = 1; y <= VirtualScreen::rows; ++y) {
    for (int x = 1; x <= VirtualScreen::columns; ++x) {
      const Cell& now = screen.cell(x, y);
      if (full || now != last_.cell(x, y)) draw_cell(out, x, y, now);
    }
  }
  int cursor_x = screen.window_left() + screen.where_x() - 1;
  int cursor_y = screen.window_top() + screen.where_y() - 1;
  if (term_x_ != cursor_x || term_y_ != cursor_y) move_to(out, cursor_x, cursor_y);
  last_ = screen;
  have_last_ = true;
  return out;
}

// ---------------------------------------------------------------------------------------------
// RawMode

bool RawMode::enter(int fd) {
  leave();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  // Keys arrive byte by byte and unseen; Ctrl-C and Ctrl-Z are keys, not signals. Output
  // processing stays as it was, so a line end written by anyone else still returns the carriage.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  fd_ = fd;
  return true;
}

void RawMode::leave() {
  if (fd_ < 0) return;
  // Nothing more can be done if the terminal refuses its old settings (it is usually gone).
  (void)::tcsetattr(fd_, TCSANOW, &saved_);
  fd_ = -1;
}

bool same_terminal(int a, int b) {
  if (a < 0 || b < 0) return false;
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace vel
