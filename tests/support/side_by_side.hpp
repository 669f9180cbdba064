#pragma once
// Cases that share nothing (each its own directory and programs) run at once, each on a thread of
// its own, so that a test that waits on programs' own pauses takes its longest case's time rather
// than the sum. GoogleTest's assertions hold on any thread; an ASSERT ends only its own case.
// Directories (TempDir makes its own the current one) are made before, on the test's thread.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vel::test {

template <typename Job>
void side_by_side(std::size_t count, const Job& job) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&job, i] { job(i); });
  for (auto& t : threads) t.join();
}

inline void side_by_side(const std::vector<std::function<void()>>& jobs) {
  side_by_side(jobs.size(), [&jobs](std::size_t i) { jobs[i](); });
}

}  // namespace vel::test
