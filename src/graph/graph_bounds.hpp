#pragma once
// Private to the graph: the limits on nodes and edges, what the graph needs
// to honour them (the recency heap, each node's number of edges), and the
// log lines that say when they bite. Guarded by the graph's main lock.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/fast_hash.hpp"
#include "graph/graph.hpp"
#include "graph/graph_limits.hpp"
#include "graph/graph_types.hpp"
#include "graph/recency_heap.hpp"

namespace hostloom::graph {

struct Graph::Bounds {
  explicit Bounds(GraphLimits wanted);

  GraphLimits limits;
  detail::RecencyHeap<detail::EdgeSlotKey> recency;
  std::vector<std::uint32_t> edgesAtNode;  // by node slot
  std::atomic<std::uint64_t> evictedEdges{0};

  // A new edge between these node slots.
  void edgeMade(const detail::EdgeSlotKey& key, GraphClock::time_point now);
  // Lowers the count of the node's edges; true when none is left.
  bool edgeGone(std::uint32_t nodeSlot);

  // Counts and heap anew from the tables (after a prune or a reset).
  void restart(const Tables& tables);

  // Cheap test for the packet path: could one more packet pass a limit?
  bool nearLimit(std::size_t nodes, std::size_t edges) const {
    return nodes + GraphLimits::kLeastNodes > limits.maxNodes ||
           edges + GraphLimits::kLeastEdges > limits.maxEdges;
  }

  // Logging: the first removal of a spell of them names the limit; while
  // removals go on, one line a minute says how many there were.
  void noteRemoval(GraphClock::time_point now, bool byEdges);
  // A reset ends a spell: the next removal is a first again.
  void endSpell() { inSpell_ = false; }

 private:
  bool inSpell_ = false;
  GraphClock::time_point windowStart_{};
  GraphClock::time_point lastRemoval_{};
  std::uint64_t removedInWindow_ = 0;
};

}  // namespace hostloom::graph
