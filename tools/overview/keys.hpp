#pragma once
// The overview's keys out of the terminal's bytes: the arrows (or j and k) choose, Enter
// watches, Q or Ctrl-C quits. Every other key and sequence does nothing, and a lone ESC takes
// nothing typed after it with it.
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"
#include "platform/key_sequences.hpp"

namespace vel::overview {

enum class Key { none, up, down, enter, quit };

class KeyReader {
 public:
  // The sysop's own terminal sends a sequence at once.
  static constexpr Millis escape_timeout{50};

  // The keys a byte completes (most often none or one).
  std::vector<Key> feed(std::uint8_t byte, Millis at);
  // No byte came: what was pending is settled.
  void idle(Millis at) { sequences_.idle(at); }

 private:
  KeySequences sequences_{escape_timeout};
};

}  // namespace vel::overview
