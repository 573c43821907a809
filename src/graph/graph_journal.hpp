#pragma once
// Private to the graph: the change journal that deltaMutex guards, kept as
// compact entries and turned into GraphDelta records only when drained.
//
// A journal generation is the span between two drains or resets. It holds
// one UpdateEdges entry per edge that changed in it, not one per packet: the
// edge's first packet of the generation appends (edge identity, count, time)
// and marks the edge with where the entry stands; its later packets rewrite
// that entry in place. So the journal grows with the edges that changed,
// whatever the packet rate, and a busy edge allocates nothing.
//
// What a drain hands out is what holds at the end of the generation: an edge
// pruned after its entry loses the entry (the removal is what holds), and a
// removal followed by the edge's re-creation is dropped at the drain (the
// update is what holds); see DrainedJournal::keepFinalRemovals.
//
// Entries name their edge's identity by plain pointer. An edge removed while
// its identity may still be read (it has an entry in the live generation or
// in the one a drain may be materialising) hands the identity to the
// journal's retired list instead of freeing it; the next drain takes that
// list and frees it once its own entries are built. Drains run one at a
// time, so no drain is still reading when a later one frees.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/graph.hpp"
#include "graph/graph_tables.hpp"
#include "graph/graph_types.hpp"

namespace hostloom::graph {
namespace detail {

struct JournalEntry {
  const EdgeIdentity* edge = nullptr;  // none: the edge was removed afterwards
  std::int64_t count = 0;
  GraphClock::time_point at{};
};

// The live generation as copied for a snapshot, buffers reused from one copy
// to the next. Its entries name identities that only a drain frees, so they
// stay readable while the drain lock is held.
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
  std::vector<std::unique_ptr<const EdgeIdentity>> retired;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
  std::vector<MacFillIn> macFillIns;
  std::uint64_t resetEpoch = 0;
  bool removalsMayRepeat = false;  // more than one prune in the generation

  // Builds the Edge copies, then frees the retired identities; afterwards
  // `updates` is empty but keeps its capacity for recycling.
  GraphDelta materialise();

 private:
  // Drops the removal of every key that a live entry names (the edge was
  // made again after it) and every repeated removal of one key.
  void keepFinalRemovals();
};

}  // namespace detail

struct Graph::Journal {
  std::uint32_t generation = 1;
  // Rises with every reset: a snapshot mirror that saw an older value starts
  // again from empty, since a reset journals nothing.
  std::uint64_t resetEpoch = 0;
  std::vector<Node> addNodes;
  std::vector<detail::JournalEntry> updates;
  std::vector<std::unique_ptr<const detail::EdgeIdentity>> retired;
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

  // The edge's entry of this generation, if it has one.
  detail::JournalEntry* entryOf(const detail::EdgeState& edge) {
    if (edge.journalGeneration != generation || edge.journalIndex >= updates.size()) {
      return nullptr;
    }
    detail::JournalEntry& entry = updates[edge.journalIndex];
    return entry.edge == edge.identity.get() ? &entry : nullptr;
  }

  // The edge's latest state: its one entry of this generation, made now or
  // brought up to date.
  void recordUpdate(detail::EdgeState& edge, GraphClock::time_point at) {
    if (detail::JournalEntry* entry = entryOf(edge)) {
      entry->count = edge.count;
      entry->at = at;
      return;
    }
    edge.journalGeneration = generation;
    edge.journalIndex = static_cast<std::uint32_t>(updates.size());
    updates.push_back({edge.identity.get(), edge.count, at});
  }

  // Called before a prune's first removal: a second prune in one generation
  // may remove a key that an earlier one removed too.
  void startPrune() { removalsMayRepeat = removalsMayRepeat || !removeEdgeKeys.empty(); }

  // A pruned edge: its removal holds at the end of the generation, unless a
  // later packet makes it again.
  void recordRemoval(detail::EdgeState& edge, std::string key) {
    if (detail::JournalEntry* entry = entryOf(edge)) entry->edge = nullptr;
    removeEdgeKeys.push_back(std::move(key));
    retire(edge);
  }

  // Keeps the identity of an edge that leaves the tables readable while a
  // journalled entry may still name it: entries of this generation, or of
  // the previous one, which a drain may be building right now.
  void retire(detail::EdgeState& edge) {
    if (static_cast<std::uint32_t>(generation - edge.journalGeneration) <= 1) {
      retired.push_back(std::move(edge.identity));
    }
  }

  // Moves the lists out, leaving empty ones, and starts a new generation.
  void takeInto(detail::DrainedJournal& out);
  // Copies the lists, leaving them in place.
  void copyInto(detail::LiveJournalCopy& out) const;
  // Takes back emptied buffers of a drained journal if they are larger.
  void recycle(detail::DrainedJournal& emptied);
  // Empties every list (Reset), starts a new generation and a new reset epoch.
  void clear();
};

}  // namespace hostloom::graph
