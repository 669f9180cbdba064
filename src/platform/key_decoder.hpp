#pragma once
// The sysop's keys from a terminal's byte stream, in the BIOS form the door reads.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/clock.hpp"

namespace vel {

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

}  // namespace vel
