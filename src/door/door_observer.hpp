#pragma once
#include <cstdint>

namespace vel {

// Sees what reaches the door from outside but the caller's line, as it is taken (a recording of
// the visit): every key from the local keyboard, and a hang-up or terminate signal.
class DoorObserver {
 public:
  virtual ~DoorObserver() = default;
  virtual void local_key(std::uint8_t key) = 0;
  virtual void signal_taken(bool hang_up) = 0;
};

}  // namespace vel
