#pragma once
// A clock that moves only when a test says so.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "graph/graph_types.hpp"

namespace hostloom::graph {

struct TestClock {
  std::atomic<std::int64_t> ns{1'000'000'000'000};
  GraphClock::time_point now() const {
    return GraphClock::time_point(std::chrono::nanoseconds(ns.load()));
  }
  void advance(std::chrono::nanoseconds by) { ns += by.count(); }
};

}  // namespace hostloom::graph
