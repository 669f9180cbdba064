#include "platform/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/cp437.hpp"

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
  for (int y = 1; y <= rows_; ++y) {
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

void make_raw(termios& t, const RawOptions& options) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IUCLC);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  if (!options.output_processing) t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (options.eight_bits) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
  }
  t.c_cflag |= CREAD;
  t.c_cc[VMIN] = options.min_bytes;
  t.c_cc[VTIME] = 0;
}

bool set_terminal_modes(int fd, const termios& t) {
  for (;;) {
    if (::tcsetattr(fd, TCSANOW, &t) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool RawMode::enter(int fd, const RawOptions& options) {
  leave();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  make_raw(t, options);
  if (!set_terminal_modes(fd, t)) {
    // Part of it may have been taken.
    (void)set_terminal_modes(fd, saved_);
    return false;
  }
  fd_ = fd;
  return true;
}

void RawMode::leave() {
  if (fd_ < 0) return;
  // Nothing more can be done if the terminal refuses its old modes (it is usually gone).
  (void)set_terminal_modes(fd_, saved_);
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
