#pragma once
// The graph as a GraphML document, for graph tools to open: one node per
// host (its address, MAC and whether it is internal) and one directed edge
// per conversation (protocol, destination port, packets, and when it was
// first and last seen, in UTC), with the node IDs
// and edge keys the page uses as element ids.
#include <string>
#include <unordered_map>

#include "graph/graph_types.hpp"

namespace hostloom::server::graphml {

// Host names by address text.
using HostNames = std::unordered_map<std::string, std::string>;

// Appends the whole document to `out`, in one pass over the snapshot. A node
// whose address has an entry in `names` gets that name.
void writeGraphml(std::string& out, const graph::GraphSnapshot& snapshot,
                  const HostNames& names = {});

}  // namespace hostloom::server::graphml
