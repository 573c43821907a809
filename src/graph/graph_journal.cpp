#include "graph/graph_journal.hpp"

#include <utility>

#include "graph/text_forms.hpp"

namespace hostloom::graph {
namespace detail {
namespace {
constexpr std::size_t kIdentityLookahead = 16;
constexpr std::size_t kTextLookahead = 8;
}  // namespace

GraphDelta DrainedJournal::materialise() {
  GraphDelta delta;
  delta.AddNodes = std::move(addNodes);
  delta.RemoveNodeIDs = std::move(removeNodeIDs);
  delta.RemoveEdgeKeys = std::move(removeEdgeKeys);
  delta.UpdateEdges.reserve(updates.size());
  const std::size_t count = updates.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The identities (and their ID texts, allocated apart) were last touched
    // on the packet thread: fetch them a few entries ahead of their copy.
    if (i + kIdentityLookahead < count) __builtin_prefetch(updates[i + kIdentityLookahead].edge);
    if (i + kTextLookahead < count) {
      const EdgeIdentity& ahead = *updates[i + kTextLookahead].edge;
      __builtin_prefetch(ahead.Source.data());
      __builtin_prefetch(ahead.Target.data());
    }
    const JournalEntry& entry = updates[i];
    const EdgeIdentity& edge = *entry.edge;
    // Each Edge is filled once in place.
    Edge& copy = delta.UpdateEdges.emplace_back();
    copy.Source = edge.Source;
    copy.Target = edge.Target;
    assignEdgeLabel(copy.Label, edge.Protocol, edge.DstPort, entry.count);
    copy.LastUpdated = entry.at;
    copy.Protocol = edge.Protocol;
    copy.DstPort = edge.DstPort;
    copy.Count = entry.count;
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
  // `out` came in empty, so every list here is empty again; reuse spare space.
  updates.swap(spareUpdates);
  ++generation;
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
  ++generation;
}

}  // namespace hostloom::graph
