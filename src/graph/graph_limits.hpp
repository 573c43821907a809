#pragma once
// How large the graph may grow. Past a limit, the least recently updated
// edges make room, as if pruned.
#include <cstddef>

namespace hostloom::graph {

struct GraphLimits {
  // Measured with bench/graph/graph_memory_bench (heap in use): at ten edges
  // a host, about 500 bytes an edge with everything that grows with it
  // (tables, journal buffers, snapshot mirror, recency heap: about 260; the
  // cached snapshot's encoded chunks: about 145; a snapshot copy while a
  // GraphML export is written: about 95); about 425 bytes of that are the
  // edge's own, and a node takes about 740. A million edges thus take about
  // 500 MB; 250,000 nodes bound what hosts add when many edges bring new
  // ones (at most about 185 MB). Together under 1 GB.
  static constexpr std::size_t kDefaultMaxEdges = 1'000'000;
  static constexpr std::size_t kDefaultMaxNodes = 250'000;
  // A packet may need two new nodes and one new edge at once.
  static constexpr std::size_t kLeastNodes = 2;
  static constexpr std::size_t kLeastEdges = 1;

  std::size_t maxEdges = kDefaultMaxEdges;
  std::size_t maxNodes = kDefaultMaxNodes;
};

}  // namespace hostloom::graph
