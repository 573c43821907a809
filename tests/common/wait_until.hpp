#pragma once
// Deadline-bound waiting for the tests: poll a condition instead of sleeping
// for a guessed time.
#include <chrono>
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

}  // namespace hostloom::testing
