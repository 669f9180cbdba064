#pragma once
// A clock that only moves when told to: sleeps and idle waits advance it at once, so a test of a
// long wait costs nothing.
#include <poll.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.hpp"

namespace vel {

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
  // A wait on descriptors looks at them without waiting: one that is ready ends it at once, and
  // otherwise its whole timeout passes. A line that takes nothing then costs a test no time.
  int wait_ready(std::span<pollfd> fds, Millis timeout) override {
    ready_waits.push_back(timeout);
    int n = ::poll(fds.data(), fds.size(), 0);
    if (n != 0) return n;
    now_ += std::max(timeout, Millis{0});
    return ::poll(fds.data(), fds.size(), 0);
  }
  LocalDateTime local_time() const override { return local; }

  void advance(Millis duration) { now_ += duration; }

  LocalDateTime local;
  std::vector<Millis> sleeps;
  std::vector<Millis> idle_waits;   // the timeout of every idle wait
  std::vector<Millis> ready_waits;  // the timeout of every wait on descriptors
  std::function<std::optional<Millis>()> next_event;

 private:
  Millis now_{0};
};

}  // namespace vel
