#pragma once
// Conversations: one per client, server, transport protocol and service
// port, both directions counted. Formed from a snapshot's edges, each of
// which knows its conversation (graph/service_role.hpp): the request edge
// client -> server:port and every reply edge server -> client:ephemeral
// fold into one. Folding a packet costs nothing more; the grouping is paid
// only where conversations are shown.
#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_types.hpp"

namespace hostloom::graph {

struct Conversation {
  std::uint32_t Client = 0;  // index into GraphSnapshot::Nodes
  std::uint32_t Server = 0;  // index into GraphSnapshot::Nodes
  std::string Protocol;
  std::uint16_t Port = 0;  // the service port
  std::int64_t PacketsToServer = 0;
  std::uint64_t BytesToServer = 0;
  std::int64_t PacketsToClient = 0;
  std::uint64_t BytesToClient = 0;
  std::uint32_t Edges = 0;  // the snapshot's edges folded into it
  WallClock::time_point FirstSeen{};
  WallClock::time_point LastSeen{};
};

// In the order of each conversation's first edge in the snapshot.
std::vector<Conversation> formConversations(const GraphSnapshot& snapshot);

}  // namespace hostloom::graph
