#include "serial/timer.hpp"

#include <algorithm>

namespace vel {

namespace {

// The BIOS clock's rate: 1675 ticks every 92 seconds.
constexpr std::int64_t ticks_per_period = 1675;
constexpr std::int64_t seconds_per_period = 92;
constexpr std::int64_t millis_per_period = seconds_per_period * 1000;

// The ticks that make up `seconds`, rounded up.
constexpr std::int64_t ticks_in(std::int64_t seconds) {
  return (seconds * ticks_per_period + seconds_per_period - 1) / seconds_per_period;
}
// The whole seconds in `ticks`, rounded down.
constexpr std::int64_t seconds_in(std::int64_t ticks) {
  return ticks * seconds_per_period / ticks_per_period;
}

}  // namespace

std::int64_t CountdownTimer::ticks_at(Millis t) {
  return t.count() * ticks_per_period / millis_per_period;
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
  limit_ticks_ = ticks_in(capped);
}

Millis CountdownTimer::time_of_tick(std::int64_t ticks) {
  return Millis{(ticks * millis_per_period + ticks_per_period - 1) / ticks_per_period};
}

Millis CountdownTimer::until_expiry(const Clock& clock) const {
  Millis left = time_of_tick(start_ticks_ + limit_ticks_) - clock.now();
  return std::max(left, Millis{0});
}

Millis CountdownTimer::until_next_second(const Clock& clock) const {
  std::int64_t left = limit_ticks_ - (ticks_at(clock.now()) - start_ticks_);
  if (left <= 0) return Millis{0};
  std::int64_t shown = seconds_in(left);
  // The most ticks left at which one second less is shown.
  std::int64_t next = ticks_in(shown) - 1;
  Millis wait = time_of_tick(ticks_at(clock.now()) + (left - next)) - clock.now();
  return std::max(wait, Millis{0});
}

bool CountdownTimer::expired(const Clock& clock) const {
  return ticks_at(clock.now()) - start_ticks_ >= limit_ticks_;
}

Seconds CountdownTimer::seconds_left(const Clock& clock) const {
  std::int64_t left = limit_ticks_ - (ticks_at(clock.now()) - start_ticks_);
  if (left <= 0) return Seconds{0};
  return Seconds{seconds_in(left)};
}

}  // namespace vel
