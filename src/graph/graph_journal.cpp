#include "graph/graph_journal.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <string_view>
#include <utility>

#include "graph/fast_hash.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace detail {
namespace {
constexpr std::size_t kIdentityLookahead = 16;
constexpr std::size_t kTextLookahead = 8;

// The identities (and their ID texts, allocated apart) were last touched on
// the packet thread: fetch them a few entries ahead of their copy.
void prefetchAhead(const std::vector<JournalEntry>& updates, std::size_t index) {
  if (index + kIdentityLookahead < updates.size()) {
    __builtin_prefetch(updates[index + kIdentityLookahead].edge);  // null is harmless here
  }
  if (index + kTextLookahead < updates.size()) {
    if (const EdgeIdentity* ahead = updates[index + kTextLookahead].edge) {
      __builtin_prefetch(ahead->Source.data());
      __builtin_prefetch(ahead->Target.data());
    }
  }
}

void fillEdge(Edge& copy, const JournalEntry& entry) {
  const EdgeIdentity& edge = *entry.edge;
  copy.Source = edge.Source;
  copy.Target = edge.Target;
  assignEdgeLabel(copy.Label, edge.Protocol, edge.DstPort, entry.count);
  copy.LastUpdated = entry.at;
  copy.Protocol = edge.Protocol;
  copy.DstPort = edge.DstPort;
  copy.Count = entry.count;
}

bool anyLive(const std::vector<JournalEntry>& updates) {
  return std::any_of(updates.begin(), updates.end(),
                     [](const JournalEntry& entry) { return entry.edge != nullptr; });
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

void DrainedJournal::keepFinalRemovals() {
  // Most generations have no removals, or removals and no live entry.
  if (removeEdgeKeys.empty() || (!removalsMayRepeat && !anyLive(updates))) return;
  boost::unordered_flat_map<std::string_view, std::size_t, AddressHash, AddressEqual> firstRemoval;
  firstRemoval.reserve(removeEdgeKeys.size());
  std::vector<bool> dropped(removeEdgeKeys.size(), false);
  for (std::size_t i = 0; i < removeEdgeKeys.size(); ++i) {
    if (!firstRemoval.emplace(removeEdgeKeys[i], i).second) dropped[i] = true;
  }
  // A live entry's edge exists at the end of the generation (a prune after
  // the entry would have emptied it), so any removal of its key came first.
  std::string key;
  for (const JournalEntry& entry : updates) {
    if (entry.edge == nullptr) continue;
    assignEdgeKey(key, entry.edge->Source, entry.edge->Target, entry.edge->Protocol,
                  entry.edge->DstPort);
    if (auto found = firstRemoval.find(std::string_view(key)); found != firstRemoval.end()) {
      dropped[found->second] = true;
    }
  }
  eraseFlagged(removeEdgeKeys, dropped);
}

GraphDelta DrainedJournal::materialise() {
  keepFinalRemovals();
  GraphDelta delta;
  delta.AddNodes = std::move(addNodes);
  delta.RemoveNodeIDs = std::move(removeNodeIDs);
  delta.RemoveEdgeKeys = std::move(removeEdgeKeys);
  delta.UpdateEdges.reserve(updates.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    prefetchAhead(updates, i);
    if (updates[i].edge == nullptr) continue;  // removed after its update
    // Each Edge is filled once in place.
    fillEdge(delta.UpdateEdges.emplace_back(), updates[i]);
  }
  updates.clear();
  retired.clear();  // no entry of this or an earlier drain names them any more
  return delta;
}

}  // namespace detail

void Graph::Journal::takeInto(detail::DrainedJournal& out) {
  out.addNodes.swap(addNodes);
  out.updates.swap(updates);
  out.retired.swap(retired);
  out.removeNodeIDs.swap(removeNodeIDs);
  out.removeEdgeKeys.swap(removeEdgeKeys);
  out.macFillIns.swap(macFillIns);
  out.resetEpoch = resetEpoch;
  out.removalsMayRepeat = std::exchange(removalsMayRepeat, false);
  // `out` came in empty, so every list here is empty again; reuse spare space.
  updates.swap(spareUpdates);
  ++generation;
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
  ++generation;
}

}  // namespace hostloom::graph
