#pragma once
// Private to the graph: the change journal that deltaMutex guards, kept as
// compact entries and turned into GraphDelta records only when drained.
//
// A journal generation is the span between two drains or resets. It holds
// one UpdateEdges entry per edge that changed in it, not one per packet: the
// edge's first packet of the generation appends (both ends, protocol, port,
// count, time) and marks the edge with where the entry stands; its later
// packets rewrite that entry in place. So the journal grows with the edges
// that changed, whatever the packet rate, and a busy edge allocates nothing.
//
// What a drain hands out is what holds at the end of the generation: an edge
// pruned after its entry loses the entry (the removal is what holds), and a
// removal followed by the edge's re-creation is dropped at the drain (the
// update is what holds); see DrainedJournal::keepFinalRemovals.
//
// An entry names its edge's ends by address and node number in binary, not
// by pointer or text: it stays readable whatever happens to the tables
// after it was written, and its texts (node IDs, label) are formed only when
// it is drained.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graph/graph.hpp"
#include "graph/graph_tables.hpp"
#include "graph/graph_types.hpp"

namespace hostloom::graph {
namespace detail {

struct JournalEntry {
  IpAddress source;
  IpAddress target;
  TransportProtocol protocol = TransportProtocol::TCP;
  bool live = true;  // false: the edge was removed afterwards
  std::uint16_t dstPort = 0;
  std::int64_t sourceNumber = 0;  // the counter values in the nodes' IDs
  std::int64_t targetNumber = 0;
  std::int64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint16_t servicePort = 0;  // the edge's conversation (service_role.hpp)
  bool serverIsSource = false;
  GraphClock::time_point at{};
  // The wall clock at the entry's first packet (for the generation that made
  // the edge: the edge's first packet) and at its latest.
  WallClock::time_point firstSeen{};
  WallClock::time_point lastSeen{};
};

// The live generation as copied for a snapshot, buffers reused from one copy
// to the next.
struct LiveJournalCopy {
  std::uint64_t resetEpoch = 0;
  std::vector<Node> addNodes;
  std::vector<MacFillIn> macFillIns;
  std::vector<JournalEntry> updates;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
};

// The lists of one drained generation, materialised outside deltaMutex.
struct DrainedJournal {
  std::vector<Node> addNodes;
  std::vector<JournalEntry> updates;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
  std::vector<MacFillIn> macFillIns;
  std::uint64_t resetEpoch = 0;
  bool removalsMayRepeat = false;  // more than one prune in the generation

  // Builds the Edge copies; afterwards `updates` is empty but keeps its
  // capacity for recycling.
  GraphDelta materialise();

 private:
  // Drops the removal of every key that an update names (the edge was made
  // again after it) and every repeated removal of one key.
  void keepFinalRemovals(const std::vector<Edge>& updated);
};

}  // namespace detail

struct Graph::Journal {
  std::uint32_t generation = 1;
  // Rises with every reset: a snapshot mirror that saw an older value starts
  // again from empty, since a reset journals nothing.
  std::uint64_t resetEpoch = 0;
  std::vector<Node> addNodes;
  std::vector<detail::JournalEntry> updates;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
  std::vector<detail::MacFillIn> macFillIns;
  bool removalsMayRepeat = false;
  // An emptied buffer from an earlier drain, so a steady journal stops
  // growing from zero after every drain.
  std::vector<detail::JournalEntry> spareUpdates;
  // Held by a drain from taking the lists to building them (never together
  // with deltaMutex_ held first): drains run one at a time.
  std::mutex drainMutex;

  // The edge's entry of this generation, if it has one. Entries are only
  // appended within a generation and a new edge starts unmarked, so the
  // mark alone names the entry.
  detail::JournalEntry* entryOf(const detail::EdgeState& edge) {
    if (edge.journalGeneration != generation || edge.journalIndex >= updates.size()) {
      return nullptr;
    }
    return &updates[edge.journalIndex];
  }

  // The edge's latest state: its one entry of this generation, brought up
  // to date, or made now from `makeEntry()` (which fills the ends).
  template <typename MakeEntry>
  void recordUpdate(detail::EdgeState& edge, GraphClock::time_point at, WallClock::time_point seen,
                    MakeEntry&& makeEntry) {
    if (detail::JournalEntry* entry = entryOf(edge)) {
      entry->count = edge.count;
      entry->bytes = edge.bytes;
      entry->servicePort = edge.servicePort;
      entry->serverIsSource = edge.serverIsSource;
      entry->at = at;
      entry->lastSeen = seen;
      return;
    }
    edge.journalGeneration = generation;
    edge.journalIndex = static_cast<std::uint32_t>(updates.size());
    detail::JournalEntry& entry = updates.emplace_back(makeEntry());
    entry.count = edge.count;
    entry.bytes = edge.bytes;
    entry.servicePort = edge.servicePort;
    entry.serverIsSource = edge.serverIsSource;
    entry.at = at;
    entry.firstSeen = seen;
    entry.lastSeen = seen;
  }

  // Called before a prune's first removal: a second prune in one generation
  // may remove a key that an earlier one removed too.
  void startPrune() { removalsMayRepeat = removalsMayRepeat || !removeEdgeKeys.empty(); }

  // A pruned edge: its removal holds at the end of the generation, unless a
  // later packet makes it again.
  void recordRemoval(const detail::EdgeState& edge, std::string key) {
    if (detail::JournalEntry* entry = entryOf(edge)) entry->live = false;
    removeEdgeKeys.push_back(std::move(key));
  }

  // Moves the lists out, leaving empty ones, and starts a new generation.
  void takeInto(detail::DrainedJournal& out);
  // Copies the lists, leaving them in place.
  void copyInto(detail::LiveJournalCopy& out) const;
  // Takes back emptied buffers of a drained journal if they are larger.
  void recycle(detail::DrainedJournal& emptied);
  // Empties every list (Reset), starts a new generation and a new reset epoch.
  void clear();

 private:
  void startGeneration();
};

}  // namespace hostloom::graph
