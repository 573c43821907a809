#include "graph/graph_journal.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <string_view>
#include <utility>

#include "common/address_text.hpp"
#include "graph/fast_hash.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace detail {
namespace {

// "node-%d-%s" of one end, written into `out`'s buffer.
void assignNodeId(std::string& out, std::int64_t number, const IpAddress& address) {
  char text[kMaxIpText];
  const std::size_t length = formatIp(address, text);
  assignNodeIdText(out, number, std::string_view(text, length));
}

void fillEdge(Edge& copy, const JournalEntry& entry) {
  const std::string_view protocol = protocolName(entry.protocol);
  assignNodeId(copy.Source, entry.sourceNumber, entry.source);
  assignNodeId(copy.Target, entry.targetNumber, entry.target);
  assignEdgeLabel(copy.Label, protocol, entry.dstPort, entry.count);
  copy.LastUpdated = entry.at;
  copy.Protocol.assign(protocol);
  copy.DstPort = entry.dstPort;
  copy.Count = entry.count;
  copy.Bytes = entry.bytes;
}

// Keeps the elements whose flag is not set, in their order.
void eraseFlagged(std::vector<std::string>& texts, const std::vector<bool>& flagged) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (flagged[i]) continue;
    if (kept != i) texts[kept] = std::move(texts[i]);
    ++kept;
  }
  texts.resize(kept);
}

}  // namespace

void DrainedJournal::keepFinalRemovals(const std::vector<Edge>& updated) {
  // Most generations have no removals, or removals and no live entry.
  if (removeEdgeKeys.empty() || (!removalsMayRepeat && updated.empty())) return;
  boost::unordered_flat_map<std::string_view, std::size_t, AddressHash, AddressEqual> firstRemoval;
  firstRemoval.reserve(removeEdgeKeys.size());
  std::vector<bool> dropped(removeEdgeKeys.size(), false);
  for (std::size_t i = 0; i < removeEdgeKeys.size(); ++i) {
    if (!firstRemoval.emplace(removeEdgeKeys[i], i).second) dropped[i] = true;
  }
  // A live entry's edge exists at the end of the generation (a prune after
  // the entry would have emptied it), so any removal of its key came first.
  std::string key;
  for (const Edge& edge : updated) {
    assignEdgeKey(key, edge.Source, edge.Target, edge.Protocol, edge.DstPort);
    if (auto found = firstRemoval.find(std::string_view(key)); found != firstRemoval.end()) {
      dropped[found->second] = true;
    }
  }
  eraseFlagged(removeEdgeKeys, dropped);
}

GraphDelta DrainedJournal::materialise() {
  GraphDelta delta;
  delta.UpdateEdges.reserve(updates.size());
  for (const JournalEntry& entry : updates) {
    if (!entry.live) continue;  // removed after its update
    // Each Edge is filled once in place.
    fillEdge(delta.UpdateEdges.emplace_back(), entry);
  }
  updates.clear();
  keepFinalRemovals(delta.UpdateEdges);
  delta.AddNodes = std::move(addNodes);
  delta.RemoveNodeIDs = std::move(removeNodeIDs);
  delta.RemoveEdgeKeys = std::move(removeEdgeKeys);
  return delta;
}

}  // namespace detail

void Graph::Journal::takeInto(detail::DrainedJournal& out) {
  out.addNodes.swap(addNodes);
  out.updates.swap(updates);
  out.removeNodeIDs.swap(removeNodeIDs);
  out.removeEdgeKeys.swap(removeEdgeKeys);
  out.macFillIns.swap(macFillIns);
  out.resetEpoch = resetEpoch;
  out.removalsMayRepeat = std::exchange(removalsMayRepeat, false);
  // `out` came in empty, so every list here is empty again; reuse spare space.
  updates.swap(spareUpdates);
  startGeneration();
}

void Graph::Journal::copyInto(detail::LiveJournalCopy& out) const {
  out.resetEpoch = resetEpoch;
  out.addNodes.assign(addNodes.begin(), addNodes.end());
  out.macFillIns.assign(macFillIns.begin(), macFillIns.end());
  out.updates.assign(updates.begin(), updates.end());
  out.removeNodeIDs.assign(removeNodeIDs.begin(), removeNodeIDs.end());
  out.removeEdgeKeys.assign(removeEdgeKeys.begin(), removeEdgeKeys.end());
}

void Graph::Journal::recycle(detail::DrainedJournal& emptied) {
  // A burst may have grown a buffer far beyond the steady state; let such a
  // buffer go instead of pinning it.
  constexpr std::size_t kMaxKeptEntries = std::size_t{1} << 20;
  if (emptied.updates.capacity() > spareUpdates.capacity() &&
      emptied.updates.capacity() <= kMaxKeptEntries) {
    spareUpdates.swap(emptied.updates);
  }
}

void Graph::Journal::clear() {
  addNodes.clear();
  updates.clear();
  removeNodeIDs.clear();
  removeEdgeKeys.clear();
  macFillIns.clear();
  removalsMayRepeat = false;
  ++resetEpoch;
  startGeneration();
}

void Graph::Journal::startGeneration() {
  // 0 is the mark of an edge never journalled.
  if (++generation == 0) generation = 1;
}

}  // namespace hostloom::graph
