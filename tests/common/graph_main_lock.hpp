#pragma once
// Holds a graph's main lock, and only that, for as long as it lives: tests
// and benches show with it what never waits for the lock (a drain, a
// snapshot copy) and how long a reader waits for it.
#include <mutex>

#include "graph/graph.hpp"

namespace hostloom::testing {

class GraphMainLock {
 public:
  explicit GraphMainLock(graph::Graph& graph) : held_(graph.mutex_) {}

 private:
  std::lock_guard<std::mutex> held_;
};

}  // namespace hostloom::testing
