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
#include "platform/key_sequences.hpp"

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
  std::optional<Millis> deadline() const { return sequences_.deadline(); }
  bool has_key() const { return !keys_.empty(); }
  std::optional<std::uint8_t> take();
  // Input thrown away: a half-read sequence goes with it.
  void reset();

 private:
  void take_event(const KeySequences::Event& event);
  void plain(std::uint8_t byte);
  enum class After : std::uint8_t { other, cr, lf };
  KeySequences sequences_{escape_timeout};
  After after_ = After::other;
  std::deque<std::uint8_t> keys_;
};

}  // namespace vel
