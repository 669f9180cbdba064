#include "platform/terminal_console.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/cp437.hpp"
#include "platform/system_log.hpp"

namespace vel {

namespace {

// A local line in code page 437 for a UTF-8 reader (a terminal or the system log). Controls
// stay as they are.
std::string readable(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) append_cp437_text(out, static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

bool TerminalConsole::uses_device_of(int fd) const {
  return same_terminal(0, fd) || same_terminal(1, fd);
}

void TerminalConsole::attach(ConsoleMode mode) {
  mode_ = mode;
  if (mode != ConsoleMode::local && mode != ConsoleMode::serial_device) {
    restore();
    return;
  }
  if (drawing_) return;
  if (::isatty(0) != 1 || ::isatty(1) != 1) return;
  keyboard_ = raw_.enter(0);
  drawing_ = true;
  write_terminal(view_enter);
  fit_view();
}

void TerminalConsole::fit_view() {
  write_terminal(view_.fit(terminal_size(1)));
  screen().dirty = true;
}

std::optional<Millis> TerminalConsole::deadline() const {
  auto keyboard = decoder_.deadline();
  auto remote = remote_.deadline();
  if (keyboard && remote) return std::min(*keyboard, *remote);
  return keyboard ? keyboard : remote;
}

void TerminalConsole::present() {
  remote_.present(screen());
  if (drawing_ && resized()) fit_view();
  if (!drawing_ || !screen().dirty) return;
  write_terminal(view_.frame(screen()));
  screen().dirty = false;
}

void TerminalConsole::beep() {
  if (drawing_) write_terminal("\a");
  remote_.beep();
}

std::string TerminalConsole::listen(const std::string& path) {
  std::string error = remote_.listen(path);
  if (error.empty()) error = status_server_.listen(path + std::string(status_suffix));
  if (!error.empty()) remote_.stop();
  return error;
}

bool TerminalConsole::key_waiting() {
  // Every wake of a key wait comes by here: an overview's question is answered at once.
  status_server_.answer(status_);
  if (remote_pair_) return remote_.key_waiting();
  if (keyboard_ && !decoder_.has_key()) read_available();
  return decoder_.has_key() || remote_.key_waiting();
}

// Keys of both keyboards are taken in turn, but a 0 and its scan code always from the same one.
std::uint8_t TerminalConsole::read_key() {
  if (!remote_pair_ && !decoder_.has_key() && keyboard_) read_available();
  if (!remote_pair_ && decoder_.has_key()) return decoder_.next();
  if (!remote_.key_waiting()) return 0;
  std::uint8_t key = remote_.read_key();
  remote_pair_ = !remote_pair_ && key == 0;
  return key;
}

// Takes what the terminal has sent so far without waiting. Only when nothing more is there does
// the decoder hear that time passed, so a sequence is never split by a late read.
void TerminalConsole::read_available() {
  for (int rounds = 0; rounds < 16; ++rounds) {
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      decoder_.idle(clock_.now());
      return;
    }
    if (p.revents & POLLNVAL) {
      keyboard_ = false;
      return;
    }
    std::uint8_t buffer[256];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n > 0) {
      Millis at = clock_.now();
      for (ssize_t i = 0; i < n; ++i) decoder_.feed(buffer[i], at);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of input or a read error: the terminal has gone, and with it the keyboard.
    keyboard_ = false;
    return;
  }
}

void TerminalConsole::write_terminal(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{1, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    // The terminal is gone: nothing more is drawn.
    drawing_ = false;
    return;
  }
}

void TerminalConsole::notice(std::string_view line) {
  if (mode_ == ConsoleMode::before_line) {
    std::string text = readable(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  } else if (mode_ == ConsoleMode::stdio) {
    system_log(node_, readable(line));
    last_logged_ = line;
  }
  // In the other modes the line is on the drawn screen already.
}

// Every end that comes here is a refused start or a run-time error.
void TerminalConsole::log_end(std::string_view line) {
  system_log(node_, readable(line), LogPriority::error);
}

void TerminalConsole::restore() {
  raw_.leave();
  keyboard_ = false;
  if (!drawing_) return;
  write_terminal(view_leave);
  drawing_ = false;
}

}  // namespace vel
