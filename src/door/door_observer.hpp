#pragma once
#include <cstdint>

#include "platform/clock.hpp"

namespace vel {

// Sees what reaches the door from outside but the caller's line, as it is taken (a recording of
// the visit): every key from the local keyboard, and a hang-up or terminate signal.
class DoorObserver {
 public:
  virtual ~DoorObserver() = default;
  virtual void local_key(std::uint8_t key) = 0;
  virtual void signal_taken(bool hang_up) = 0;
  // The door is about to wait for a key, or to pause for `duration`: nothing happens meanwhile.
  virtual void key_wait() {}
  virtual void pausing(Millis duration) { static_cast<void>(duration); }
};

}  // namespace vel
