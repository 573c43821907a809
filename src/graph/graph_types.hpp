#pragma once
// Plain records of the traffic graph: what tables, journal and snapshots hold.
//
// One edge takes these shapes on its way from a packet to the page:
//
//   shape                       owner                    ends as                  label
//   detail::EdgeSlotKey         Graph::Tables (key)      node slots               -
//   detail::EdgeState           Graph::Tables (value)    via its key              -
//   detail::JournalEntry        Graph::Journal           addresses, node numbers  -
//   Edge                        GraphDelta (a drain)     node ID texts            formed text
//   SnapshotEdge                GraphSnapshot (a copy)   node list indices        none
//   json EdgeFields             the message writer       ID text views            Edge's, or formed
//
// The slot key and state live in graph_tables.hpp and the journal entry in
// graph_journal.hpp, all private to the graph and all binary; Edge and
// SnapshotEdge are what the graph hands out; EdgeFields is the writer's view
// of either. Text forms (node ID, edge key, label) are defined once, in
// text_forms.hpp.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostloom::graph {

using GraphClock = std::chrono::steady_clock;
// When an edge was first and last seen, for exports that show times of day.
using WallClock = std::chrono::system_clock;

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
  std::uint64_t Bytes = 0;  // IP octets of the packets counted; sent only on request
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
  std::uint32_t Source = 0;  // index into GraphSnapshot::Nodes
  std::uint32_t Target = 0;  // index into GraphSnapshot::Nodes
  std::string Protocol;
  std::uint16_t DstPort = 0;
  std::int64_t Count = 0;
  std::uint64_t Bytes = 0;
  WallClock::time_point FirstSeen{};  // the wall clock at the edge's first packet
  WallClock::time_point LastSeen{};   // and at its latest
  // Its conversation (graph/service_role.hpp): the service port, and
  // whether the edge runs from the server to the client.
  std::uint16_t ServicePort = 0;
  bool ServerIsSource = false;
};

// A full copy of the graph taken under one hold of its main lock.
struct GraphSnapshot {
  std::vector<Node> Nodes;
  std::vector<SnapshotEdge> Edges;
  std::uint64_t Changes = 0;  // the graph's change count when copied
};

}  // namespace hostloom::graph
