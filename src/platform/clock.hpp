#pragma once
// Time as the program sees it: a monotonic clock, the millisecond wait, the idle wait for input
// and the local date and time. Tests put a clock of their own in its place, so waits cost nothing.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <span>

namespace vel {

using Millis = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;

struct LocalDateTime {
  int year = 1997;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start.
  virtual Millis now() const = 0;
  // The millisecond wait: no keys read, no watchdogs.
  virtual void sleep(Millis duration) = 0;
  // Blocks until one of the descriptors is readable or the timeout passes. Idle key waits use it
  // so that a caller thinking at a prompt costs no CPU.
  virtual void wait_readable(std::span<const int> fds, Millis timeout) = 0;
  // Waits until one of the descriptors has one of its events or the timeout passes, and returns
  // as poll(2) does. The caller's line waits for room and for input with it, so that a clock of
  // a test's own lets that time pass at once.
  virtual int wait_ready(std::span<pollfd> fds, Millis timeout);
  virtual LocalDateTime local_time() const = 0;
};

class SystemClock final : public Clock {
 public:
  Millis now() const override;
  void sleep(Millis duration) override;
  void wait_readable(std::span<const int> fds, Millis timeout) override;
  LocalDateTime local_time() const override;
};

// The real clock, for the parts that are handed no other.
Clock& system_clock();

}  // namespace vel
