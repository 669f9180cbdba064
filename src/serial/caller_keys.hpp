#pragma once
// The caller's keys out of the bytes the caller's terminal sends, on every kind of line.
//
// Terminals send escape sequences for the arrows, the function keys and the editing keys; no key
// of the program is among them, so each sequence is read whole and dropped, never taken as the
// keys its bytes spell. DEL is Backspace. Enter is CR, or a lone LF (a terminal in line mode, a
// netcat); an LF or NUL straight after a CR, and a CR straight after a lone LF, belong to that
// Enter. The decoder never reads the clock: whoever feeds it says when each byte came, so that a
// lone ESC, after a short wait with nothing behind it, is still the ESC key.
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.hpp"

namespace vel {

class CallerKeys {
 public:
  // Long enough for the rest of a sequence that a slow line or a busy network split off.
  static constexpr Millis escape_timeout{250};

  void feed(std::uint8_t byte, Millis at);
  // No byte came: a pending lone ESC becomes the key once the timeout has passed, and an
  // unfinished sequence is dropped.
  void idle(Millis at);
  // When idle() has something to settle, though no further byte comes.
  std::optional<Millis> deadline() const;
  bool has_key() const { return !keys_.empty(); }
  std::optional<std::uint8_t> take();
  // Input thrown away: a half-read sequence goes with it.
  void reset();

  enum class State : std::uint8_t {
    ground,
    after_cr,
    after_lf,
    escape,
    csi_entry,
    csi,
    csi_linux,
    ss3
  };
  enum class Action : std::uint8_t {
    key,         // the byte is a key
    backspace,   // the byte is Backspace
    enter,       // the byte is Enter (CR)
    start,       // an ESC: a sequence or the ESC key, the time tells
    collect,     // part of the sequence
    finish,      // the last byte of the sequence: all of it is dropped
    drop,        // nothing
    escape_key,  // the pending ESC was a key; the byte is read afresh
    abandon,     // the sequence is cut off: dropped, and the byte read afresh
    again,       // nothing for this state: the byte is read afresh
  };

 private:
  bool in_sequence() const;
  State state_ = State::ground;
  Millis last_byte_at_{0};
  std::deque<std::uint8_t> keys_;
};

}  // namespace vel
