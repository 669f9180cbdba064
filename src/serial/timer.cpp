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

Millis CountdownTimer::time_of_tick(std::int64_t ticks) {
  return Millis{(ticks * 92000 + 1674) / 1675};
}

Millis CountdownTimer::until_expiry(const Clock& clock) const {
  Millis left = time_of_tick(start_ticks_ + limit_ticks_) - clock.now();
  return std::max(left, Millis{0});
}

Millis CountdownTimer::until_next_second(const Clock& clock) const {
  std::int64_t left = limit_ticks_ - (ticks_at(clock.now()) - start_ticks_);
  if (left <= 0) return Millis{0};
  std::int64_t shown = left * 92 / 1675;
  // The most ticks left at which one second less is shown.
  std::int64_t next = (shown * 1675 + 91) / 92 - 1;
  Millis wait = time_of_tick(ticks_at(clock.now()) + (left - next)) - clock.now();
  return std::max(wait, Millis{0});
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
