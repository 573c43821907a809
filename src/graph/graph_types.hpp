#pragma once
// Plain records of the traffic graph: what tables, journal and snapshots hold.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostloom::graph {

using GraphClock = std::chrono::steady_clock;

struct Node {
  std::string ID;    // "node-%d-%s"
  std::string Name;  // the address text
  std::string MAC;   // empty until known
  bool operator==(const Node&) const = default;
};

struct Edge {
  std::string Source;  // source node ID
  std::string Target;  // destination node ID
  std::string Label;   // "%s:%d (%d)" over Protocol, DstPort, Count
  GraphClock::time_point LastUpdated{};
  std::string Protocol;
  std::uint16_t DstPort = 0;
  std::int64_t Count = 0;
  bool operator==(const Edge&) const = default;
};

// The change journal, and the in-memory form of a delta message.
struct GraphDelta {
  std::vector<Node> AddNodes;
  std::vector<Edge> UpdateEdges;
  std::vector<std::string> RemoveNodeIDs;
  std::vector<std::string> RemoveEdgeKeys;

  bool empty() const {
    return AddNodes.empty() && UpdateEdges.empty() && RemoveNodeIDs.empty() &&
           RemoveEdgeKeys.empty();
  }
};

// An edge as copied for a full snapshot: its ends are indices into the
// snapshot's own node list, so the copy needs no ID strings per edge. The
// label is Protocol, DstPort and Count in the edge label form.
struct SnapshotEdge {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::string Protocol;
  std::uint16_t DstPort = 0;
  std::int64_t Count = 0;
};

// A full copy of the graph taken under one hold of its main lock.
struct GraphSnapshot {
  std::vector<Node> Nodes;
  std::vector<SnapshotEdge> Edges;
};

// The three text forms, defined once for the whole program.
std::string nodeId(std::int64_t counter, std::string_view address);
std::string edgeKey(std::string_view sourceId, std::string_view targetId, std::string_view protocol,
                    std::uint16_t dstPort);
std::string edgeLabel(std::string_view protocol, std::uint16_t dstPort, std::int64_t count);

}  // namespace hostloom::graph
