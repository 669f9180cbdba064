#include "serial/timer.hpp"

#include <algorithm>

namespace vel {

std::int64_t CountdownTimer::ticks_at(Millis t) {
  return t.count() * 1675 / 92000;
}

void CountdownTimer::set(const Clock& clock, Seconds limit) {
  std::int64_t seconds = limit.count();
  start_ticks_ = ticks_at(clock.now());
  if (seconds <= 0) {
    limit_ticks_ = 0;
    return;
  }
  // Capped at a day in seconds, then rounded up, so that the seconds left read back right after
  // setting are the seconds set (a caller at the cap keeps all 1440 minutes).
  std::int64_t capped = std::min<std::int64_t>(seconds, seconds_per_day);
  limit_ticks_ = (capped * 1675 + 91) / 92;
}

bool CountdownTimer::expired(const Clock& clock) const {
  return ticks_at(clock.now()) - start_ticks_ >= limit_ticks_;
}

Seconds CountdownTimer::seconds_left(const Clock& clock) const {
  std::int64_t left = limit_ticks_ - (ticks_at(clock.now()) - start_ticks_);
  if (left <= 0) return Seconds{0};
  return Seconds{left * 92 / 1675};
}

}  // namespace vel
