#pragma once
// How large the graph may grow. Past a limit, the least recently updated
// edges make room, as if pruned.
#include <cstddef>

namespace hostloom::graph {

struct GraphLimits {
  // Measured with bench/graph/graph_memory_bench at ten edges per host:
  // about 390 bytes a resident edge with its share of nodes, the snapshot
  // mirror, the recency heap, and the encoded snapshot the cache holds; so
  // two million edges take about 780 MB. A node alone takes about 450 bytes
  // (index, slot, mirror); 500,000 of them add at most about 225 MB when
  // every edge brings new hosts. Together about 1 GB.
  static constexpr std::size_t kDefaultMaxEdges = 2'000'000;
  static constexpr std::size_t kDefaultMaxNodes = 500'000;
  // A packet may need two new nodes and one new edge at once.
  static constexpr std::size_t kLeastNodes = 2;
  static constexpr std::size_t kLeastEdges = 1;

  std::size_t maxEdges = kDefaultMaxEdges;
  std::size_t maxNodes = kDefaultMaxNodes;
};

}  // namespace hostloom::graph
