#pragma once
// The page's copy of the graph (web/page/sync.js: nodeMap, edgeMap and
// applyDelta) in C++, so graph and server tests can ask what a page ends
// with after the deltas it was sent. Both maps keep the page's insertion
// order: a new key goes to the end, storing under a known key keeps its
// place, a deleted key stored again goes to the end.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/graph_types.hpp"

namespace hostloom::testing {

template <typename Value>
class InsertionOrderedMap {
 public:
  void set(const std::string& key, Value value) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::move(value);
      return;
    }
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(entries_.end()));
  }

  void erase(const std::string& key) {
    if (auto found = index_.find(key); found != index_.end()) {
      entries_.erase(found->second);
      index_.erase(found);
    }
  }

  const Value* find(const std::string& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }

  void clear() {
    entries_.clear();
    index_.clear();
  }

  std::size_t size() const { return entries_.size(); }

  // In the page's order.
  const std::list<std::pair<std::string, Value>>& ordered() const { return entries_; }

 private:
  std::list<std::pair<std::string, Value>> entries_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator>
      index_;
};

class PageModel {
 public:
  struct EdgeEntry {
    std::string source;
    std::string target;
    std::string sourceName;
    std::string targetName;
    std::string protocol;
    std::uint16_t dstPort = 0;
    std::int64_t packets = 0;
    std::string label;
    bool operator==(const EdgeEntry&) const = default;
  };

  // applyDelta: added nodes, updated edges, removed node IDs, removed edge
  // keys, in that order.
  void applyDelta(std::span<const graph::Node> addNodes, std::span<const graph::Edge> updateEdges,
                  std::span<const std::string> removeNodeIDs,
                  std::span<const std::string> removeEdgeKeys) {
    for (const graph::Node& node : addNodes) nodes_.set(node.ID, node);
    for (const graph::Edge& edge : updateEdges) storeEdgeIfEndsKnown(edge);
    for (const std::string& id : removeNodeIDs) nodes_.erase(id);
    for (const std::string& key : removeEdgeKeys) edges_.erase(key);
  }

  void applyDelta(const graph::GraphDelta& delta) {
    applyDelta(delta.AddNodes, delta.UpdateEdges, delta.RemoveNodeIDs, delta.RemoveEdgeKeys);
  }

  // Packet counts by edge key and node IDs, in no particular order: what a
  // snapshot of the graph can be compared with.
  std::map<std::string, std::int64_t> countsByKey() const {
    std::map<std::string, std::int64_t> counts;
    for (const auto& [key, entry] : edges_.ordered()) counts.emplace(key, entry.packets);
    return counts;
  }
  std::set<std::string> nodeIds() const {
    std::set<std::string> ids;
    for (const auto& [id, node] : nodes_.ordered()) ids.insert(id);
    return ids;
  }

  const auto& nodes() const { return nodes_.ordered(); }
  const auto& edges() const { return edges_.ordered(); }
  const EdgeEntry* edge(const std::string& key) const { return edges_.find(key); }
  const graph::Node* node(const std::string& id) const { return nodes_.find(id); }

  bool operator==(const PageModel& other) const {
    return nodes() == other.nodes() && edges() == other.edges();
  }

 private:
  // processEdge, for an edge whose two ends are known.
  void storeEdgeIfEndsKnown(const graph::Edge& edge) {
    const graph::Node* source = nodes_.find(edge.Source);
    const graph::Node* target = nodes_.find(edge.Target);
    if (source == nullptr || target == nullptr) return;
    const std::string protocol = edge.Protocol.empty() ? "Unknown" : edge.Protocol;
    const std::string key =
        edge.Source + "->" + edge.Target + ":" + protocol + ":" + std::to_string(edge.DstPort);
    edges_.set(key, EdgeEntry{edge.Source, edge.Target, source->Name, target->Name, protocol,
                              edge.DstPort, edge.Count, edge.Label});
  }

  InsertionOrderedMap<graph::Node> nodes_;
  InsertionOrderedMap<EdgeEntry> edges_;
};

}  // namespace hostloom::testing
