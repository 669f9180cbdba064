#pragma once
// The one random generator. A seed gives the same visit on every machine.
#include <cstdint>

namespace vel {

class Random {
 public:
  virtual ~Random() = default;
  // A uniform integer from 0 to n - 1 (n >= 1).
  virtual std::uint32_t below(std::uint32_t n) = 0;
};

// s = s * 134775813 + 1 (mod 2^32); result = (s * n) >> 32.
class LcgRandom final : public Random {
 public:
  explicit LcgRandom(std::uint32_t seed) : state_(seed) {}
  std::uint32_t below(std::uint32_t n) override {
    state_ = state_ * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state_) * n) >> 32);
  }

 private:
  std::uint32_t state_;
};

}  // namespace vel
