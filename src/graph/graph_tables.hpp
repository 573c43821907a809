#pragma once
// Private to the graph: the node and edge tables that Graph's main lock
// guards. Nodes live in stable slots found through an index of binary
// addresses; edges are keyed by node slots. So a packet of a known edge
// forms no text at all: a node's texts are formed once, when it is made or
// learns its MAC, and an edge's when it is journalled, pruned or evicted.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "common/address_text.hpp"
#include "common/packet_info.hpp"
#include "graph/fast_hash.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/service_role.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace detail {

struct EdgeState {
  std::int64_t count = 0;
  std::uint64_t bytes = 0;  // IP octets of the packets counted
  // The conversation this edge's packets belong to (service_role.hpp): set
  // by its first packet, corrected by a TCP opening.
  std::uint16_t servicePort = 0;
  bool serverIsSource = false;
  GraphClock::time_point lastUpdated{};
  // The latest journal generation with an entry for this edge, and where in
  // that generation's list the entry stands: the edge's "dirty" mark. 32 bits
  // each keep the table's slots small; the generation would wrap after
  // 27 years of drains.
  std::uint32_t journalGeneration = 0;
  std::uint32_t journalIndex = 0;
};

// A hardware address learnt for a known node. Pages are not told (they learn
// it from their next snapshot), but the snapshot mirror must be.
struct MacFillIn {
  std::string nodeId;
  std::string mac;
};

struct NodeSlot {
  Node node;  // its texts, formed when it was made (the MAC when learnt)
  IpAddress address;
  std::int64_t number = 0;  // the counter value in its ID
  bool live = false;
};

// An address and port that a TCP opening named as a service.
struct ServiceEndpoint {
  std::uint32_t slot = 0;
  std::uint16_t port = 0;
  TransportProtocol protocol = TransportProtocol::TCP;
  bool operator==(const ServiceEndpoint&) const = default;
};

struct ServiceEndpointHash {
  using is_avalanching = void;
  std::size_t operator()(const ServiceEndpoint& key) const noexcept {
    const std::uint64_t rest = static_cast<std::uint64_t>(key.protocol) << 16 | key.port;
    return foldedMultiply(key.slot ^ kSeed1, rest ^ kSeed2);
  }
};

struct NodeRef {
  std::uint32_t slot = 0;
  bool macKnown = false;  // mirrors !node.MAC.empty(), read without the slot
};

}  // namespace detail

struct Graph::Tables {
  using NodeIndex = boost::unordered_flat_map<IpAddress, detail::NodeRef, detail::IpAddressHash>;
  using EdgeTable =
      boost::unordered_flat_map<detail::EdgeSlotKey, detail::EdgeState, detail::EdgeSlotKeyHash>;

  NodeIndex nodeIndex;  // address -> slot: the graph's `Nodes`
  std::vector<detail::NodeSlot> nodes;
  std::vector<std::uint32_t> freeSlots;  // slots of pruned nodes, reused
  EdgeTable edges;                       // the graph's `Edges`
  std::int64_t nodeCounter = 0;
  // Service endpoints by node slot, each with the number of the node it was
  // learnt for: a slot reused by a later node does not inherit them.
  boost::unordered_flat_map<detail::ServiceEndpoint, std::int64_t, detail::ServiceEndpointHash>
      services;
  // Enough for every service of a large network; past it the oldest
  // knowledge is dropped and the port rule decides until openings are seen
  // again.
  static constexpr std::size_t kMaxServices = 1 << 16;

  void rememberService(std::uint32_t slot, std::uint16_t port, TransportProtocol protocol) {
    if (services.size() >= kMaxServices) [[unlikely]] {
      forgetStaleServices();
      if (services.size() >= kMaxServices) services.clear();
    }
    services.insert_or_assign(detail::ServiceEndpoint{slot, port, protocol}, nodes[slot].number);
  }

  bool isService(std::uint32_t slot, std::uint16_t port, TransportProtocol protocol) const {
    const auto found = services.find(detail::ServiceEndpoint{slot, port, protocol});
    return found != services.end() && found->second == nodes[slot].number;
  }

  // The role of a packet that opens no connection (rules 2 to 4).
  ServiceRole learntOrPortRole(const PacketInfo& info, std::uint32_t source,
                               std::uint32_t target) const {
    if (!services.empty()) {
      if (isService(target, info.DstPort, info.Protocol)) return {info.DstPort, false};
      if (isService(source, info.SrcPort, info.Protocol)) return {info.SrcPort, true};
    }
    return roleByPorts(info.SrcPort, info.DstPort);
  }

  // Drops what was learnt for nodes that are gone.
  void forgetStaleServices() {
    boost::unordered::erase_if(services, [&](const auto& entry) {
      const detail::NodeSlot& node = nodes[entry.first.slot];
      return !node.live || node.number != entry.second;
    });
  }

  // Finds or creates the node for `address` (source, then destination) and
  // sets `created` when it made a new one (whose MAC was then `mac`), or
  // `filledMac` when it gave a known node its first MAC.
  [[gnu::always_inline]] std::uint32_t findOrAddNode(const IpAddress& address,
                                                     const MacAddress& mac, bool& created,
                                                     bool& filledMac) {
    if (auto found = nodeIndex.find(address); found != nodeIndex.end()) {
      detail::NodeRef& ref = found->second;
      if (!ref.macKnown && mac.known) [[unlikely]] {
        nodes[ref.slot].node.MAC = macText(mac);
        ref.macKnown = true;
        filledMac = true;
      }
      return ref.slot;
    }
    created = true;
    return addNode(address, mac);
  }

  [[gnu::noinline]] std::uint32_t addNode(const IpAddress& address, const MacAddress& mac) {
    ++nodeCounter;
    std::uint32_t slot = allocateSlot();
    detail::NodeSlot& entry = nodes[slot];
    entry.node.Name = ipText(address);
    entry.node.ID = nodeId(nodeCounter, entry.node.Name);
    entry.node.MAC = macText(mac);
    entry.address = address;
    entry.number = nodeCounter;
    entry.live = true;
    nodeIndex.emplace(address, detail::NodeRef{slot, mac.known});
    return slot;
  }

  Node journalCopy(std::uint32_t slot, const MacAddress& macAtCreation) const {
    const Node& node = nodes[slot].node;
    return Node{node.ID, node.Name, macText(macAtCreation)};
  }

  detail::MacFillIn macFillIn(std::uint32_t slot) const {
    const Node& node = nodes[slot].node;
    return detail::MacFillIn{node.ID, node.MAC};
  }

  // The edge key text, for a removal.
  std::string edgeKeyText(const detail::EdgeSlotKey& key) const {
    return edgeKey(nodes[key.source].node.ID, nodes[key.target].node.ID, protocolName(key.protocol),
                   key.dstPort);
  }

  std::uint32_t allocateSlot() {
    if (!freeSlots.empty()) {
      std::uint32_t slot = freeSlots.back();
      freeSlots.pop_back();
      return slot;
    }
    nodes.emplace_back();
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }

  void removeNode(std::uint32_t slot) {
    detail::NodeSlot& entry = nodes[slot];
    nodeIndex.erase(entry.address);
    entry = detail::NodeSlot{};
    freeSlots.push_back(slot);
  }
};

}  // namespace hostloom::graph
