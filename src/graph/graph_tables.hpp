#pragma once
// Private to the graph: the node and edge tables that Graph's main lock
// guards. Nodes live in stable slots found through an address index; edges
// are keyed by node slots, so a packet on a known edge formats no text.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/fast_hash.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace detail {

// What never changes in an edge's life. Journal entries point at it; an
// edge pruned or reset before its entries are materialised hands it to the
// journal's retired list (Graph::Journal::retire).
struct EdgeIdentity {
  std::string Source;
  std::string Target;
  std::string Protocol;
  std::uint16_t DstPort = 0;
};

struct EdgeState {
  std::unique_ptr<const EdgeIdentity> identity;
  std::int64_t count = 0;
  GraphClock::time_point lastUpdated{};
  // The latest journal generation with an entry for this edge, and where in
  // that generation's list the entry stands: the edge's "dirty" mark. 32 bits
  // each keep the table's slots small; the generation would wrap after
  // 27 years of drains, and the entry is checked to name this edge anyway.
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
  Node node;
  bool live = false;
};

struct NodeRef {
  std::uint32_t slot = 0;
  bool macKnown = false;  // mirrors !node.MAC.empty(), read without the slot
};

}  // namespace detail

struct Graph::Tables {
  using NodeIndex = boost::unordered_flat_map<std::string, detail::NodeRef, detail::AddressHash,
                                              detail::AddressEqual>;
  using EdgeTable =
      boost::unordered_flat_map<detail::EdgeSlotKey, detail::EdgeState, detail::EdgeSlotKeyHash>;

  NodeIndex nodeIndex;  // address text -> slot: the graph's `Nodes`
  std::vector<detail::NodeSlot> nodes;
  std::vector<std::uint32_t> freeSlots;  // slots of pruned nodes, reused
  EdgeTable edges;                       // the graph's `Edges`
  std::vector<std::string> protocols;    // interned protocol names
  std::uint32_t lastProtocol = 0;
  std::int64_t nodeCounter = 0;

  std::uint32_t internProtocol(std::string_view name) {
    if (lastProtocol < protocols.size() && detail::sameText(protocols[lastProtocol], name)) {
      return lastProtocol;
    }
    for (std::size_t i = 0; i < protocols.size(); ++i) {
      if (detail::sameText(protocols[i], name)) return lastProtocol = static_cast<std::uint32_t>(i);
    }
    protocols.emplace_back(name);
    return lastProtocol = static_cast<std::uint32_t>(protocols.size() - 1);
  }

  // Finds or creates the node for `address` (source, then destination) and
  // sets `created` when it made a new one (whose MAC was then `mac`), or
  // `filledMac` when it gave a known node its first MAC.
  [[gnu::always_inline]] std::uint32_t findOrAddNode(std::string_view address, std::string_view mac,
                                                     bool& created, bool& filledMac) {
    if (auto found = nodeIndex.find(address); found != nodeIndex.end()) {
      detail::NodeRef& ref = found->second;
      if (!ref.macKnown && !mac.empty()) [[unlikely]] {
        nodes[ref.slot].node.MAC.assign(mac);
        ref.macKnown = true;
        filledMac = true;
      }
      return ref.slot;
    }
    created = true;
    return addNode(address, mac);
  }

  [[gnu::noinline]] std::uint32_t addNode(std::string_view address, std::string_view mac) {
    ++nodeCounter;
    std::uint32_t slot = allocateSlot();
    detail::NodeSlot& entry = nodes[slot];
    entry.node.ID = nodeId(nodeCounter, address);
    entry.node.Name.assign(address);
    entry.node.MAC.assign(mac);
    entry.live = true;
    nodeIndex.emplace(std::string(address), detail::NodeRef{slot, !mac.empty()});
    return slot;
  }

  Node journalCopy(std::uint32_t slot, std::string_view macAtCreation) const {
    const Node& node = nodes[slot].node;
    return Node{node.ID, node.Name, std::string(macAtCreation)};
  }

  detail::MacFillIn macFillIn(std::uint32_t slot) const {
    const Node& node = nodes[slot].node;
    return detail::MacFillIn{node.ID, node.MAC};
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
    nodeIndex.erase(std::string_view(entry.node.Name));
    entry.live = false;
    entry.node = Node{};
    freeSlots.push_back(slot);
  }
};

}  // namespace hostloom::graph
