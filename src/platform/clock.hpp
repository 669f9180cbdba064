#pragma once
// Time as the program sees it: a monotonic clock, the millisecond wait, the idle wait for input
// and the local date and time. Tests replace it with FakeClock so that waits cost nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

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
  virtual LocalDateTime local_time() const = 0;
};

class SystemClock final : public Clock {
 public:
  Millis now() const override;
  void sleep(Millis duration) override;
  void wait_readable(std::span<const int> fds, Millis timeout) override;
  LocalDateTime local_time() const override;
};

// A clock that only moves when told to: sleeps and idle waits advance it at once.
class FakeClock final : public Clock {
 public:
  Millis now() const override { return now_; }
  void sleep(Millis duration) override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  // An idle wait ends at its timeout, or earlier at the next scripted event (a byte arriving, a
  // key typed, a carrier dropping) when the test tells when that is.
  void wait_readable(std::span<const int>, Millis timeout) override {
    idle_waits.push_back(timeout);
    Millis until = now_ + timeout;
    if (next_event) {
      if (auto at = next_event(); at && *at > now_ && *at < until) until = *at;
    }
    now_ = until;
  }
  LocalDateTime local_time() const override { return local; }

  void advance(Millis duration) { now_ += duration; }

  LocalDateTime local;
  std::vector<Millis> sleeps;
  std::vector<Millis> idle_waits;  // the timeout of every idle wait
  std::function<std::optional<Millis>()> next_event;

 private:
  Millis now_{0};
};

}  // namespace vel
