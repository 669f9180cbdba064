#pragma once
// Rolls for tests: hands out the scripted results in order and checks each against its range.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>

#include "platform/random.hpp"

namespace vel {

class ScriptedRandom final : public Random {
 public:
  ScriptedRandom() = default;
  ScriptedRandom(std::initializer_list<std::uint32_t> values) : values_(values) {}
  void push(std::uint32_t v) { values_.push_back(v); }
  std::uint32_t below(std::uint32_t n) override {
    if (values_.empty()) throw std::logic_error("ScriptedRandom: no scripted value left");
    std::uint32_t v = values_.front();
    values_.pop_front();
    if (v >= n) throw std::logic_error("ScriptedRandom: scripted value out of range");
    return v;
  }
  bool exhausted() const { return values_.empty(); }

 private:
  std::deque<std::uint32_t> values_;
};

}  // namespace vel
