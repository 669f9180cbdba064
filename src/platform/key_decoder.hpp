#pragma once
// The sysop's keys from a terminal's byte stream, in the BIOS form the door reads.
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.hpp"
#include "platform/key_sequences.hpp"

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
  std::optional<Millis> deadline() const { return sequences_.deadline(); }
  std::uint8_t next();  // the next byte of the BIOS key stream (0 when empty)
  // A local terminal sends a sequence at once.
  static constexpr Millis escape_timeout{50};

 private:
  void take_event(const KeySequences::Event& event);
  KeySequences sequences_{escape_timeout};
  std::deque<std::uint8_t> out_;
};

}  // namespace vel
