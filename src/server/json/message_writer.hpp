#pragma once
// The graph messages sent to the page: a full snapshot on connect, deltas
// afterwards, and the interface list. Every writer appends to `out` so one
// buffer can be reused across messages.
#include <span>
#include <string>
#include <string_view>

#include "graph/graph_types.hpp"
#include "graph/snapshot_chunks.hpp"
#include "server/json/additions.hpp"
#include "server/json/delta_parts.hpp"

namespace hostloom::server::json {

// Appends `text` as a quoted JSON string. Bytes that are not valid UTF-8
// become \ufffd, one per byte; <, >, &, U+2028 and U+2029 are escaped so the
// text is safe inside a page.
void appendString(std::string& out, std::string_view text);

// Appends {"nodes":[...],"edges":[...]} and a line feed. Empty lists are [].
void writeSnapshot(std::string& out, const graph::GraphSnapshot& snapshot);

// The snapshot with the additions asked for: a node's "bytes" follows its
// "mac" and sums its edges (graph/node_bytes.hpp); an edge's follows its
// "count".
void writeSnapshot(std::string& out, const graph::GraphSnapshot& snapshot,
                   const Additions& additions);

// The parts of a snapshot written in chunks: the texts around the two lists,
// and the list elements each with a comma before it (the first element of a
// list is sent without its comma). Joined in order they are writeSnapshot's
// bytes for the same nodes and edges.
inline constexpr std::string_view kSnapshotHead = "{\"nodes\":[";
inline constexpr std::string_view kSnapshotMiddle = "],\"edges\":[";
inline constexpr std::string_view kSnapshotTail = "]}\n";
// Every node of `slots` whose ID is not empty.
void writeNodeElements(std::string& out, std::span<const graph::Node> slots);
// Every edge, its ends looked up in `nodesBySlot`.
void writeEdgeElements(std::string& out, std::span<const graph::ChunkEdge> edges,
                       std::span<const graph::Node> nodesBySlot);

// Appends one delta message and a line feed. Empty lists are null.
void writeDelta(std::string& out, const DeltaPart& part);
// The whole delta as one message, however large.
void writeDelta(std::string& out, const graph::GraphDelta& delta);

// Appends the names as a JSON array of strings and a line feed.
void writeInterfaceList(std::string& out, std::span<const std::string> names);

}  // namespace hostloom::server::json
