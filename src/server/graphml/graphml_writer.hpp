#pragma once
// The graph as a GraphML document, for graph tools to open: one node per
// host (its address, MAC and whether it is internal) and one directed edge
// per conversation (protocol, destination port, packets, and when it was
// first and last seen, in UTC), with the node IDs
// and edge keys the page uses as element ids.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/graph_types.hpp"
#include "names/mac_vendors.hpp"

namespace hostloom::server::graphml {

// Host names by address text.
using HostNames = std::unordered_map<std::string, std::string>;
// The flow exporters that reported an edge ("198.18.7.1:2055 domain 0; ..."),
// by exporterEdgeKey.
using EdgeExporterNames = std::unordered_map<std::string, std::string>;

// "source|target|protocol|dstPort" over address texts and the protocol name.
std::string exporterEdgeKey(std::string_view source, std::string_view target,
                            std::string_view protocol, std::uint16_t dstPort);

// Appends the whole document to `out`, in one pass over the snapshot. A node
// whose address has an entry in `names` gets that name, and one whose MAC
// `vendors` knows, that vendor; with `exporters`, an edge found there carries
// them as "exporters".
void writeGraphml(std::string& out, const graph::GraphSnapshot& snapshot,
                  const HostNames& names = {}, const EdgeExporterNames& exporters = {},
                  const names::MacVendors* vendors = nullptr);

}  // namespace hostloom::server::graphml
