// Making room in a graph at its limits: the least recently updated edges go
// first, with their nodes once no edge names them, journalled as a prune
// journals them, so pages remove them too.
#include "graph/graph_bounds.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/log.hpp"
#include "graph/graph_journal.hpp"
#include "graph/graph_tables.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace {
constexpr std::chrono::minutes kLogPeriod{1};
constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
}  // namespace

Graph::Bounds::Bounds(GraphLimits wanted) : limits(wanted) {
  limits.maxNodes = std::max(limits.maxNodes, GraphLimits::kLeastNodes);
  limits.maxEdges = std::max(limits.maxEdges, GraphLimits::kLeastEdges);
}

void Graph::Bounds::edgeMade(const detail::EdgeSlotKey& key, GraphClock::time_point now) {
  const std::size_t needed = std::max(key.source, key.target) + std::size_t{1};
  if (edgesAtNode.size() < needed) edgesAtNode.resize(needed, 0);
  ++edgesAtNode[key.source];
  ++edgesAtNode[key.target];
  recency.push(key, now);
}

bool Graph::Bounds::edgeGone(std::uint32_t nodeSlot) {
  return --edgesAtNode[nodeSlot] == 0;
}

void Graph::Bounds::restart(const Tables& tables) {
  edgesAtNode.assign(tables.nodes.size(), 0);
  for (const auto& [key, edge] : tables.edges) {
    ++edgesAtNode[key.source];
    ++edgesAtNode[key.target];
  }
  recency.rebuild(tables.edges, [](const auto& entry) {
    return detail::RecencyHeap<detail::EdgeSlotKey>::Entry{entry.first, entry.second.lastUpdated};
  });
}

void Graph::Bounds::noteRemoval(GraphClock::time_point now, bool byEdges) {
  evictedEdges.fetch_add(1, std::memory_order_relaxed);
  if (!inSpell_ || now - lastRemoval_ > kLogPeriod) {
    // A minute without removals ended the last spell.
    if (byEdges) {
      logf("Graph limit reached ({} edges): removing the least recently updated", limits.maxEdges);
    } else {
      logf("Graph limit reached ({} nodes): removing the least recently updated", limits.maxNodes);
    }
    inSpell_ = true;
    windowStart_ = now;
    removedInWindow_ = 0;
  }
  lastRemoval_ = now;
  ++removedInWindow_;
  if (now - windowStart_ >= kLogPeriod) {
    logf("Graph limit: {} edges removed in the last minute", removedInWindow_);
    windowStart_ = now;
    removedInWindow_ = 0;
  }
}

void Graph::makeRoomFor(const PacketInfo& info, GraphClock::time_point now) {
  Tables& tables = *tables_;
  Bounds& bounds = *bounds_;
  const auto source = tables.nodeIndex.find(info.SrcIP);
  const auto target = tables.nodeIndex.find(info.DstIP);
  const bool sourceKnown = source != tables.nodeIndex.end();
  const bool targetKnown = target != tables.nodeIndex.end();
  // The packet's own nodes stay even when room-making takes their last
  // edge: the packet gives them a new one at once.
  const std::uint32_t keep[] = {sourceKnown ? source->second.slot : kNoSlot,
                                targetKnown ? target->second.slot : kNoSlot};
  if (sourceKnown && targetKnown) {
    const detail::EdgeSlotKey key{keep[0], keep[1], info.DstPort, info.Protocol};
    if (tables.edges.contains(key)) return;  // nothing new
  }
  const std::size_t newNodes =
      (sourceKnown ? 0 : 1) + (targetKnown || info.SrcIP == info.DstIP ? 0 : 1);
  auto nodesFull = [&] { return tables.nodeIndex.size() + newNodes > bounds.limits.maxNodes; };
  auto edgesFull = [&] { return tables.edges.size() + 1 > bounds.limits.maxEdges; };
  if (!nodesFull() && !edgesFull()) return;

  Journal& journal = *journal_;  // deltaMutex_ is held with the batch
  journal.startPrune();          // an edge made and removed again may be removed twice
  auto lastUpdated = [&](const detail::EdgeSlotKey& key) -> std::optional<GraphClock::time_point> {
    const auto found = tables.edges.find(key);
    if (found == tables.edges.end()) return std::nullopt;
    return found->second.lastUpdated;
  };
  while (nodesFull() || edgesFull()) {
    const bool byEdges = edgesFull();
    const std::optional<detail::EdgeSlotKey> oldest = bounds.recency.popOldest(lastUpdated);
    if (!oldest) break;  // limits below what one packet needs: cannot happen
    const auto found = tables.edges.find(*oldest);
    journal.recordRemoval(found->second, tables.edgeKeyText(*oldest));
    tables.edges.erase(found);
    for (const std::uint32_t end : {oldest->source, oldest->target}) {
      // A self edge counted its node twice, so its second end finds it gone.
      if (tables.nodes[end].live && bounds.edgeGone(end) && end != keep[0] && end != keep[1]) {
        journal.removeNodeIDs.push_back(std::move(tables.nodes[end].node.ID));
        tables.removeNode(end);
      }
    }
    bounds.noteRemoval(now, byEdges);
  }
}

}  // namespace hostloom::graph
