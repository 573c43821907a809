#include "graph/graph_journal.hpp"

#include <utility>

#include "graph/text_forms.hpp"

namespace hostloom {
namespace graph_detail {

GraphDelta DrainedJournal::materialise() {
  GraphDelta delta;
  delta.AddNodes = std::move(addNodes);
  delta.RemoveNodeIDs = std::move(removeNodeIDs);
  delta.RemoveEdgeKeys = std::move(removeEdgeKeys);
  delta.UpdateEdges.resize(updates.size());
  // Filled in place: each Edge is built once, with no temporary to move from.
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const JournalEntry& entry = updates[i];
    const EdgeIdentity& edge = *entry.edge;
    Edge& out = delta.UpdateEdges[i];
    out.Source = edge.Source;
    out.Target = edge.Target;
    assignEdgeLabel(out.Label, edge.Protocol, edge.DstPort, entry.count);
    out.LastUpdated = entry.at;
    out.Protocol = edge.Protocol;
    out.DstPort = edge.DstPort;
    out.Count = entry.count;
  }
  updates.clear();
  retired.clear();  // no entry of this or an earlier drain names them any more
  return delta;
}

}  // namespace graph_detail

void Graph::Journal::takeInto(graph_detail::DrainedJournal& out) {
  out.addNodes.swap(addNodes);
  out.updates.swap(updates);
  out.retired.swap(retired);
  out.removeNodeIDs.swap(removeNodeIDs);
  out.removeEdgeKeys.swap(removeEdgeKeys);
  // `out` came in empty, so every list here is empty again; reuse spare space.
  updates.swap(spareUpdates);
  ++generation;
}

void Graph::Journal::recycle(graph_detail::DrainedJournal& emptied) {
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

}  // namespace hostloom
