#pragma once
// Countdown timers in BIOS clock ticks: 1675 ticks per 92 seconds, a limit capped at one day.
#include <cstdint>

#include "platform/clock.hpp"

namespace vel {

inline constexpr std::int64_t seconds_per_day = 86400;

class CountdownTimer {
 public:
  void set(const Clock& clock, Seconds limit);
  bool expired(const Clock& clock) const;
  // Whole seconds left, rounded down, never below 0.
  Seconds seconds_left(const Clock& clock) const;
  // How long until the timer expires, and until its seconds left next change: the deadlines an
  // idle wait sleeps to. Never below 0.
  Millis until_expiry(const Clock& clock) const;
  Millis until_next_second(const Clock& clock) const;

  static std::int64_t ticks_at(Millis t);
  // The first moment at which the tick counter reads `ticks`.
  static Millis time_of_tick(std::int64_t ticks);

 private:
  std::int64_t start_ticks_ = 0;
  std::int64_t limit_ticks_ = 0;
};

}  // namespace vel
