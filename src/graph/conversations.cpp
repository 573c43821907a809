#include "graph/conversations.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <optional>

#include "graph/fast_hash.hpp"

namespace hostloom::graph {
namespace {

WallClock::time_point earlier(WallClock::time_point a, WallClock::time_point b) {
  if (a.time_since_epoch().count() == 0) return b;
  if (b.time_since_epoch().count() == 0) return a;
  return std::min(a, b);
}

}  // namespace

std::vector<Conversation> formConversations(const GraphSnapshot& snapshot) {
  std::vector<Conversation> conversations;
  // Client, server, service port and protocol, in the edge key's shape.
  boost::unordered_flat_map<detail::EdgeSlotKey, std::size_t, detail::EdgeSlotKeyHash> index;
  index.reserve(snapshot.Edges.size());
  for (const SnapshotEdge& edge : snapshot.Edges) {
    const std::optional<TransportProtocol> protocol = protocolNamed(edge.Protocol);
    if (!protocol) continue;  // cannot happen: the graph names its protocols
    const bool toServer = !edge.ServerIsSource;
    const std::uint32_t client = toServer ? edge.Source : edge.Target;
    const std::uint32_t server = toServer ? edge.Target : edge.Source;
    const std::uint16_t port = toServer ? edge.DstPort : edge.ServicePort;
    const auto [slot, made] = index.try_emplace(
        detail::EdgeSlotKey{client, server, port, *protocol}, conversations.size());
    if (made) {
      Conversation& fresh = conversations.emplace_back();
      fresh.Client = client;
      fresh.Server = server;
      fresh.Protocol = edge.Protocol;
      fresh.Port = port;
    }
    Conversation& conversation = conversations[slot->second];
    (toServer ? conversation.PacketsToServer : conversation.PacketsToClient) += edge.Count;
    (toServer ? conversation.BytesToServer : conversation.BytesToClient) += edge.Bytes;
    ++conversation.Edges;
    conversation.FirstSeen = earlier(conversation.FirstSeen, edge.FirstSeen);
    conversation.LastSeen = std::max(conversation.LastSeen, edge.LastSeen);
  }
  return conversations;
}

}  // namespace hostloom::graph
