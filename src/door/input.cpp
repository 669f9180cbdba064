// Key input from the caller's line and the sysop's keyboard, the watchdogs, the sysop's function
// keys and the status line.
#include <cstdio>
#include <string>

#include "door/door.hpp"

namespace vel {

namespace {

// F7 and F8: two minutes more or less for the caller.
constexpr Seconds sysop_time_step{120};

constexpr std::uint8_t status_attr = 0x5B;  // light cyan on magenta
constexpr std::uint8_t status_bright_attr = 0x5F;
constexpr std::uint8_t clock_attr = 0x5E;
constexpr std::uint8_t separator = 0x10;

}  // namespace

std::uint8_t Door::get_key() {
  check_watchdogs({.inactivity = true});
  output_.line_counter = 1;
  return wait_key();
}

std::string Door::read_line() {
  output_.line_counter = 1;
  std::string text;
  for (;;) {
    std::uint8_t key = line_key();
    if (key == key_cr) break;
    if (key == key_backspace) {
      if (!text.empty()) {
        text.pop_back();
        show("\b \b");
      }
      continue;
    }
    if (text.size() < 255) text += static_cast<char>(key);
    show(std::string(1, static_cast<char>(key)));
  }
  show_line("");
  return text;
}

bool Door::key_waiting() {
  bool waiting = session_.local_mode ? console().key_waiting() : port_.char_ready();
  check_watchdogs({.inactivity = true});
  return waiting;
}

std::uint8_t Door::line_key() {
  std::uint8_t key = get_key();
  bool allowed =
      key == key_backspace || key == key_tab || key == key_cr || (key >= 0x20 && key <= 0x7E);
  return allowed ? key : '.';
}

std::uint8_t Door::wait_key() {
  status_.poll_counter = 0;
  status_.key_from_caller = false;
  std::uint8_t key = 0;
  flush_output();
  for (;;) {
    // A caller who floods the line must not lock out the sysop: after a key from the caller a
    // waiting local key goes first.
    bool local_first = prefer_local_ && console().key_waiting();
    if (!local_first && !session_.local_mode) {
      if (auto c = poll_remote(); c && *c != 0) {
        key = *c;
        status_.key_from_caller = true;
      }
    }
    if (key == 0 && console().key_waiting()) key = read_local_key();
    // A byte the key wait cannot use (a NUL after a telnet CR) may have more behind it already.
    // Keys the console has already decoded leave its descriptor quiet: never sleep on them.
    if (key == 0 && !console().key_waiting() &&
        (session_.local_mode || (!caller_keys_.has_key() && !port_.char_ready()))) {
      release_time_slice();
    }
    status_poll();
    status_clock();
    check_watchdogs({.signals = true});
    if (key != 0) break;
  }
  prefer_local_ = status_.key_from_caller;
  return key;
}

std::optional<std::uint8_t> Door::poll_remote() {
  ++status_.poll_counter;
  status_clock();
  status_poll();
  check_watchdogs({.time_limit = true, .carrier = true});
  std::optional<std::uint8_t> received;
  if (!session_.local_mode) {
    // One byte a pass, so that a caller who floods the line still leaves the watchdogs their
    // turn; a byte that is part of an escape sequence re-arms inactivity but is no key.
    if (!caller_keys_.has_key() && port_.char_ready()) {
      std::uint8_t c = port_.receive();
      if (port_.error_status() != 0) {
        local_line("");
        local_line("\r\nLineError");
        port_.purge(PurgeWhat::receive);
      }
      caller_keys_.feed(c, clock().now());
      timers_.inactivity_timer.set(clock(), inactivity_limit);
    } else {
      // A lone ESC is told by the time only when nothing is waiting behind it.
      caller_keys_.idle(clock().now());
    }
    received = caller_keys_.take();
  }
  check_watchdogs({.inactivity = true});
  return received;
}

std::uint8_t Door::take_local_key() {
  std::uint8_t key = console().read_key();
  if (env_.observer) env_.observer->local_key(key);
  return key;
}

std::uint8_t Door::read_local_key() {
  std::uint8_t key = take_local_key();
  if (key != 0) return key;
  if (!console().key_waiting()) return 0;
  std::uint8_t scan = take_local_key();
  if (scan >= scan_f1 && scan <= scan_f10) return sysop_command(scan - scan_f1 + 1);
  return 0;
}

std::uint8_t Door::sysop_command(int n) {
  switch (n) {
    case 1:
      status_.status_mode = status_.status_mode == 1 ? 2 : 1;
      status_.poll_counter = 0;
      status_.redraw_pending = true;
      status_poll();
      return 0;
    case 2:
      if (chat_.in_chat) return 0;
      chat_.in_chat = true;
      sysop_chat();
      chat_.in_chat = false;
      return key_after_chat;
    case 7:
      timers_.time_limit_timer.set(
          clock(), timers_.time_limit_timer.seconds_left(clock()) + sysop_time_step);
      return 0;
    case 8:
      timers_.time_limit_timer.set(
          clock(), timers_.time_limit_timer.seconds_left(clock()) - sysop_time_step);
      return 0;
    case 10:
      kick_off();
    default:
      return 0;
  }
}

void Door::kick_off() {
  show_line("");
  show_line("Returning TO BBS, please stAND-by....");
  throw ProgramEnd{0};
}

void Door::check_watchdogs(Watchdogs which) {
  if (which.inactivity && !session_.local_mode && timers_.inactivity_timer.expired(output_clock_))
    inactivity_exit();
  if (which.time_limit && timers_.time_limit_timer.expired(output_clock_)) time_limit_exit();
  if (which.carrier && !session_.local_mode && !port_.carrier()) carrier_exit();
  if (which.signals) {
    if (take_hangup_request()) {
      if (env_.observer) env_.observer->signal_taken(true);
      carrier_exit();
    }
    if (take_terminate_request()) {
      if (env_.observer) env_.observer->signal_taken(false);
      throw ProgramEnd{0};
    }
  }
}

void Door::status_poll() {
  status_poll({.time_limit = true, .carrier = true, .signals = true});
}

void Door::status_poll(Watchdogs which) {
  ++status_.poll_counter;
  check_watchdogs(which);
  if (status_.poll_counter > 1000) status_.poll_counter = 0;
  if (status_.poll_counter != 1) return;
  if (status_.redraw_pending) {
    status_.redraw_pending = false;
    draw_status_line();
  }
}

// Row 25 is written directly, so the output window, cursor and colours of rows 1..24 stay as
// they are; a text too long for the row is cut at column 80.
void Door::draw_status_line() {
  VirtualScreen& screen = console().screen();
  int column = 1;
  auto put = [&](std::string_view text, std::uint8_t attr) {
    for (char c : text) {
      if (column > VirtualScreen::columns) return;
      screen.put_cell(column++, VirtualScreen::rows, static_cast<std::uint8_t>(c), attr);
    }
  };
  for (int x = 1; x <= VirtualScreen::columns; ++x) {
    screen.put_cell(x, VirtualScreen::rows, ' ', status_attr);
  }
  const std::string sep(1, static_cast<char>(separator));
  if (status_.status_mode == 1) {
    put(session_.drop.status_text_1 + " " + session_.drop.status_text_2, status_bright_attr);
    std::string rest = " " + sep + session_.program_name + " " + session_.program_version + " " +
                       sep + "Node " + std::to_string(session_.node_number);
    rest += ' ';
    rest += session_.local_mode ? "Local" : std::to_string(session_.drop.baud_rate);
    put(rest, status_attr);
  } else {
    std::string line =
        "F1 Help " + sep + "F2 Chat " + sep + "F7 +2 " + sep + "F8 -2 " + sep + "F10 Kick Off";
    line += sep + (session_.drop.emulation == Emulation::ascii ? ".ASC" : ".ANS") + " " + sep +
            session_.comm_type + " ";
    put(line, status_attr);
  }
  // What the clock showed is drawn again over the fresh line.
  for (std::size_t i = 0; i < status_.last_clock_text.size(); ++i) {
    screen.put_cell(70 + static_cast<int>(i), VirtualScreen::rows,
                    static_cast<std::uint8_t>(status_.last_clock_text[i]), clock_attr);
  }
}

void Door::status_clock() {
  clock_text_current_ = false;
  if (status_.clock_countdown > 0) {
    --status_.clock_countdown;
    return;
  }
  std::int64_t s = timers_.time_limit_timer.seconds_left(output_clock_).count();
  // The same seconds make the same text, which is already shown.
  if (clock_text_seconds_ == s) {
    clock_text_current_ = true;
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%6lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  std::string clock_text(text);
  if (clock_text == status_.last_clock_text) return;
  for (std::size_t i = 0; i < clock_text.size() && 70 + i <= 80; ++i) {
    console().screen().put_cell(70 + static_cast<int>(i), VirtualScreen::rows,
                                static_cast<std::uint8_t>(clock_text[i]), clock_attr);
  }
  status_.clock_countdown = 10;
  status_.last_clock_text = clock_text;
  clock_text_seconds_ = s;
}

void Door::watchdog_exit(std::string_view message) {
  emergency_save();
  player_loaded_ = false;
  local_line("");
  local_line(message);
  local_line("");
  delay(Millis{1000});
  throw ProgramEnd{0};
}

void Door::time_limit_exit() {
  watchdog_exit("(*** Time limit exceeded ***)");
}
void Door::carrier_exit() {
  watchdog_exit("Carrier Dropped, returning TO BBS.");
}
void Door::inactivity_exit() {
  watchdog_exit("Keyboard Timeout!");
}

}  // namespace vel
