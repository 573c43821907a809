#pragma once
// A drained delta as the messages that carry it. However much changed in one
// period (a prune or reset of a million edges), no message holds more than a
// bounded number of entries: the entries are cut, in the order the page
// applies them (added nodes, updated edges, removed node IDs, removed edge
// keys), into consecutive parts. Applying the parts in order is applying the
// whole delta: every node an update names is added in its part or an earlier
// one, and nothing a later part holds undoes an earlier part's entry.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "graph/graph_types.hpp"

namespace hostloom::server::json {

// Some 16 MB of JSON at most (edges between IPv6 hosts with long node IDs).
inline constexpr std::size_t kMaxDeltaEntries = 65'536;

// Views into one GraphDelta; valid while it lives.
struct DeltaPart {
  std::span<const graph::Node> addNodes;
  std::span<const graph::Edge> updateEdges;
  std::span<const std::string> removeNodeIDs;
  std::span<const std::string> removeEdgeKeys;

  std::size_t entries() const {
    return addNodes.size() + updateEdges.size() + removeNodeIDs.size() + removeEdgeKeys.size();
  }
};

// The whole delta as one part.
DeltaPart wholeDelta(const graph::GraphDelta& delta);

// Consecutive parts of at most `maxEntries` (at least 1) entries each, every
// one holding at least one entry; none for an empty delta.
std::vector<DeltaPart> splitDelta(const graph::GraphDelta& delta,
                                  std::size_t maxEntries = kMaxDeltaEntries);

}  // namespace hostloom::server::json
