// Key input from the caller's line and the sysop's keyboard, and the sysop's function keys.
#include <algorithm>
#include <chrono>
#include <string>

#include "door/door_parts.hpp"

namespace vel {

namespace {

// F7 and F8: two minutes more or less for the caller.
constexpr Seconds sysop_time_step{120};

}  // namespace

std::uint8_t Door::get_key() {
  poll({.watchdogs = {.inactivity = true}});
  writer().reset_line_count();
  return wait_key();
}

std::string Door::read_line() {
  writer().reset_line_count();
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
  poll({.watchdogs = {.inactivity = true}});
  return waiting;
}

std::uint8_t Door::line_key() {
  std::uint8_t key = get_key();
  bool allowed =
      key == key_backspace || key == key_tab || key == key_cr || (key >= 0x20 && key <= 0x7E);
  return allowed ? key : '.';
}

// Each pass of the wait begins with its one turn of the poll, which ends the pass before (whose
// wait may have let time pass) and goes before this pass's read of the line; once a key is found,
// a last turn ends its pass.
std::uint8_t Door::wait_key() {
  status_line().restart_round();
  key_from_caller_ = false;
  std::uint8_t key = 0;
  flush_output();
  for (bool pass_ended = false;; pass_ended = true) {
    // A caller who floods the line must not lock out the sysop: after a key from the caller a
    // waiting local key goes first.
    bool line_next =
        key == 0 && !session_.local_mode && !(prefer_local_ && console().key_waiting());
    // One byte a pass, so that a caller who floods the line still leaves the watchdogs their
    // turn.
    bool byte_waiting = line_next && !caller_keys_.has_key() && port_.char_ready();
    poll({.pass_ended = pass_ended, .line_next = line_next, .byte_waiting = byte_waiting});
    if (key != 0) break;
    if (line_next) {
      if (auto c = read_remote(byte_waiting); c && *c != 0) {
        key = *c;
        key_from_caller_ = true;
      }
    }
    if (key == 0 && console().key_waiting()) key = read_local_key();
    // A byte the key wait cannot use (a NUL after a telnet CR) may have more behind it already.
    // Keys the console has already decoded leave its descriptor quiet: never sleep on them.
    if (key == 0 && !console().key_waiting() &&
        (session_.local_mode || (!caller_keys_.has_key() && !port_.char_ready()))) {
      release_time_slice();
    }
  }
  prefer_local_ = key_from_caller_;
  return key;
}

std::optional<std::uint8_t> Door::read_remote(bool byte_waiting) {
  std::optional<std::uint8_t> received;
  if (!session_.local_mode) {
    // A byte that is part of an escape sequence re-arms inactivity but is no key.
    if (byte_waiting) {
      Received got = port_.receive();
      std::uint8_t c = got.byte;
      if (got.status != 0) {
        local_line("");
        local_line("\r\nLineError");
        port_.purge(PurgeWhat::receive);
        // What the line threw away may have held the rest of a sequence.
        caller_keys_.reset();
      }
      caller_keys_.feed(c, clock().now());
      watchdogs().timers().inactivity_timer.set(clock(), inactivity_limit);
    } else {
      // A lone ESC is told by the time only when nothing is waiting behind it.
      caller_keys_.idle(clock().now());
    }
    received = caller_keys_.take();
  }
  return received;
}

std::uint8_t Door::take_local_key() {
  std::uint8_t key = console().read_key();
  if (env_.observer) env_.observer->local_key(key);
  last_local_key_ = clock().now();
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
      status_line().swap_mode();
      poll({.status_pass = true});
      return 0;
    case 2:
      if (chat_.in_chat) return 0;
      chat_.in_chat = true;
      sysop_chat();
      chat_.in_chat = false;
      return key_after_chat;
    case 7:
    case 8: {
      CountdownTimer& limit = watchdogs().timers().time_limit_timer;
      limit.set(clock(),
                limit.seconds_left(clock()) + (n == 7 ? sysop_time_step : -sysop_time_step));
      return 0;
    }
    case 10:
      kick_off();
    default:
      return 0;
  }
}

void Door::kick_off() {
  show_line("");
  show_line("Returning TO BBS, please stAND-by....");
  throw ProgramEnd{0, EndKind::sysop};
}

void Door::poll(const PollTurn& turn) {
  parts_->poll.run(turn, writer().clock());
}

Door::Glance Door::glance() {
  const SessionTimers& timers = watchdogs().timers();
  Glance g;
  g.in_chat = chat_.in_chat;
  // The caller's keys re-arm the inactivity timer; in local mode the player is at the keyboard,
  // whose keys re-arm nothing.
  g.idle = inactivity_limit - timers.inactivity_timer.seconds_left(clock());
  if (session_.local_mode && last_local_key_) {
    g.idle = std::chrono::duration_cast<Seconds>(clock().now() - *last_local_key_);
  }
  g.idle = std::max(g.idle, Seconds{0});
  g.left = timers.time_limit_timer.seconds_left(clock());
  return g;
}

}  // namespace vel
