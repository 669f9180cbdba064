#pragma once
// The escape sequences terminals send for their arrows, function and editing keys, recognised
// out of a byte stream by one table. What a recognised sequence means is left to whoever reads
// the keys: the caller's line, the sysop's keyboard and the overview each map it their own way,
// and each says how long a lone ESC waits for the rest of a sequence.
//
// The recogniser never reads the clock: whoever feeds it says when each byte came, so that a
// lone ESC, after a wait with nothing behind it, is still the ESC key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"

namespace vel {

class KeySequences {
 public:
  enum class Kind : std::uint8_t {
    byte,      // a byte outside any sequence
    sequence,  // a whole sequence: `text` holds it, ESC included (empty when too long to keep)
    escape,    // a lone ESC: nothing followed it in time, or another ESC did
    alt,       // ESC and another byte at once (`byte`): a key typed quickly after ESC, or Alt
  };
  struct Event {
    Kind kind = Kind::byte;
    std::uint8_t byte = 0;
    std::string_view text;
  };
  // A byte settles at most what was pending and then itself.
  struct Events {
    std::array<Event, 2> list{};
    std::size_t count = 0;
    const Event* begin() const { return list.data(); }
    const Event* end() const { return list.data() + count; }
    void add(Event e) { list[count++] = e; }
  };

  enum class State : std::uint8_t { ground, escape, csi_entry, csi, csi_linux, ss3 };
  enum class Action : std::uint8_t {
    byte,     // a byte of its own
    start,    // an ESC: a sequence or the ESC key, the time tells
    collect,  // part of the sequence
    finish,   // the last byte of the sequence
    alt,      // the byte straight after a lone ESC
    again,    // the pending ESC was a key; the byte is read afresh
    abandon,  // the sequence is cut off: dropped, and the byte read afresh
  };

  explicit KeySequences(Millis escape_wait) : escape_wait_(escape_wait) {}

  Events feed(std::uint8_t byte, Millis at);
  // No byte came: a pending lone ESC becomes the ESC key once the wait has passed, and an
  // unfinished sequence is dropped.
  std::optional<Event> idle(Millis at);
  // When idle() has something to settle, though no further byte comes.
  std::optional<Millis> deadline() const;
  // Input thrown away: a half-read sequence goes with it.
  void reset() { state_ = State::ground; }

  // The longest sequence kept whole for its meaning; a longer one is still read to its end.
  static constexpr std::size_t longest = 32;

 private:
  Millis escape_wait_;
  State state_ = State::ground;
  Millis last_byte_at_{0};
  std::array<char, longest> text_{};
  std::size_t length_ = 0;
};

}  // namespace vel
