#pragma once
// Deadline-bound waiting for the tests: poll a condition instead of sleeping
// for a guessed time.
#include <chrono>
#include <functional>
#include <thread>

namespace hostloom::testing {

using namespace std::chrono_literals;

// Polls `condition` every `step` until it holds or `timeout` passes; returns
// its value at the end.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 5s,
               std::chrono::milliseconds step = 1ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The server tests' spelling, polling a little less often.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  return waitUntil(done, limit, 5ms);
}

}  // namespace hostloom::testing
