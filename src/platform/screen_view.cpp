/*
 * Fits the 80x25 screen to a terminal and makes the bytes that draw it. The SIGWINCH handler only
 * raises a flag, which resized() reports and lowers. A new size has to go through fit() before the
 * next frame(), because frame() draws by the fit chosen there.
 */
#include "platform/screen_view.hpp"

#include <sys/ioctl.h>

#include <csignal>

#include "platform/cp437.hpp"

namespace vel {

namespace {

volatile std::sig_atomic_t resize_flag = 0;

void on_resize(int) {
  resize_flag = 1;
}

}  // namespace

void catch_resizes() {
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait ends at once and the view is fitted
  ::sigaction(SIGWINCH, &sa, nullptr);
}

void note_resize() {
  resize_flag = 1;
}

bool resized() {
  if (!resize_flag) return false;
  // Lowered before the caller measures the terminal, so a later signal raises it again; several
  // signals before one call count once.
  resize_flag = 0;
  return true;
}

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return {size.ws_col, size.ws_row};
  }
  return {};
}

ScreenFit screen_fit(TerminalSize size) {
  // 80x24 passes and puts the status in the title; 80x23 or 79x50 is too small.
  if (size.columns < VirtualScreen::columns || size.rows < VirtualScreen::rows - 1) {
    return ScreenFit::too_small;
  }
  return size.rows < VirtualScreen::rows ? ScreenFit::status_in_title : ScreenFit::whole;
}

std::string too_small_line(TerminalSize size) {
  return "The sysop's screen needs 80x24 at least, not " + std::to_string(size.columns) + "x" +
         std::to_string(size.rows) + ".";
}

std::string status_title(const VirtualScreen& screen) {
  std::string line = screen.row_text(VirtualScreen::rows);
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole line goes.
  line.erase(line.find_last_not_of(' ') + 1);
  std::string title = "\x1b]2;";
  for (char c : line) {
    auto b = static_cast<std::uint8_t>(c);
    append_utf8(title, b == 0 ? U' ' : cp437_to_unicode(b));
  }
  return title + "\x07";
}

std::string ScreenView::fit(TerminalSize size) {
  fit_ = screen_fit(size);
  renderer_.set_rows(fit_ == ScreenFit::whole ? VirtualScreen::rows : VirtualScreen::rows - 1);
  renderer_.invalidate();
  // Forgetting the title makes the next frame send it again, even if unchanged.
  title_.clear();
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  if (fit_ == ScreenFit::too_small) out += too_small_line(size) + "\r\n";
  return out;
}

std::string ScreenView::frame(const VirtualScreen& screen) {
  if (fit_ == ScreenFit::too_small) return {};
  std::string out = renderer_.frame(screen);
  if (fit_ == ScreenFit::status_in_title) {
    std::string title = status_title(screen);
    if (title != title_) {
      title_ = title;
      out += title;
    }
  }
  return out;
}

}  // namespace vel
