#pragma once
// A host's volume: the IP octets of every line that names it as it stands,
// a line from a host to itself counted once. Formed from a snapshot where it
// is shown, so folding a packet touches only its edge.
#include <cstdint>
#include <vector>

#include "graph/graph_types.hpp"

namespace hostloom::graph {

// One sum per node of `snapshot`, by its index in the node list.
std::vector<std::uint64_t> nodeBytes(const GraphSnapshot& snapshot);

}  // namespace hostloom::graph
