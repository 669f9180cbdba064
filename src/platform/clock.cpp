/*
 * Provides the real clock, built on steady_clock, thread sleep, poll and the C library's local
 * time, and the default wait_ready that a Clock inherits.
 */
#include "platform/clock.hpp"

#include <poll.h>

#include <ctime>
#include <thread>
#include <vector>

namespace vel {

Millis SystemClock::now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleep(Millis duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

void SystemClock::wait_readable(std::span<const int> fds, Millis timeout) {
  std::vector<pollfd> set;
  for (int fd : fds) {
    if (fd >= 0) set.push_back(pollfd{fd, POLLIN, 0});
  }
  // Without a usable descriptor the timeout still has to pass, or a caller's wait loop would spin.
  if (set.empty()) {
    sleep(timeout);
    return;
  }
  // EINTR (a signal) simply ends the wait early; the caller looks at the world again.
  ::poll(set.data(), set.size(), static_cast<int>(timeout.count()));
}

int Clock::wait_ready(std::span<pollfd> fds, Millis timeout) {
  return ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

Clock& system_clock() {
  // Built at the first call, so it is ready even for use during static initialisation.
  static SystemClock clock;
  return clock;
}

LocalDateTime SystemClock::local_time() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 97 and 0 are January 1997.
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

}  // namespace vel
