#include "graph/node_bytes.hpp"

namespace hostloom::graph {

std::vector<std::uint64_t> nodeBytes(const GraphSnapshot& snapshot) {
  std::vector<std::uint64_t> sums(snapshot.Nodes.size(), 0);
  for (const SnapshotEdge& edge : snapshot.Edges) {
    if (edge.Source < sums.size()) sums[edge.Source] += edge.Bytes;
    if (edge.Target < sums.size() && edge.Target != edge.Source) sums[edge.Target] += edge.Bytes;
  }
  return sums;
}

}  // namespace hostloom::graph
