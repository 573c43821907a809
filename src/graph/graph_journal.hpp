#pragma once
// Private to the graph: the change journal that deltaMutex guards, kept as
// compact entries and turned into GraphDelta records only when drained.
//
// An UpdateEdges entry is (edge identity, count, time) at its packet, the
// identity by plain pointer: a packet only stamps its edge with the journal
// generation (the span between two drains or resets). An edge removed while
// its identity may still be read (it has entries in the live generation or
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
  const EdgeIdentity* edge = nullptr;
  std::int64_t count = 0;
  GraphClock::time_point at{};
};

// The lists of one drained generation, materialised outside deltaMutex.
struct DrainedJournal {
  std::vector<Node> addNodes;
  std::vector<JournalEntry> updates;
  std::vector<std::unique_ptr<const EdgeIdentity>> retired;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;

  // Builds the Edge copies, then frees the retired identities; afterwards
  // `updates` is empty but keeps its capacity for recycling.
  GraphDelta materialise();
};

}  // namespace detail

struct Graph::Journal {
  std::uint64_t generation = 1;
  std::vector<Node> addNodes;
  std::vector<detail::JournalEntry> updates;
  std::vector<std::unique_ptr<const detail::EdgeIdentity>> retired;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
  // An emptied buffer from an earlier drain, so a steady journal stops
  // growing from zero after every drain.
  std::vector<detail::JournalEntry> spareUpdates;
  // Held by a drain from taking the lists to building them (never together
  // with deltaMutex_ held first): drains run one at a time.
  std::mutex drainMutex;

  void appendUpdate(detail::EdgeState& edge, GraphClock::time_point at) {
    edge.journalGeneration = generation;
    updates.push_back({edge.identity.get(), edge.count, at});
  }

  // Keeps the identity of an edge that leaves the tables readable while a
  // journalled entry may still name it: entries of this generation, or of
  // the previous one, which a drain may be building right now.
  void retire(detail::EdgeState& edge) {
    if (edge.journalGeneration != 0 && edge.journalGeneration + 1 >= generation) {
      retired.push_back(std::move(edge.identity));
    }
  }

  // Moves the lists out, leaving empty ones, and starts a new generation.
  void takeInto(detail::DrainedJournal& out);
  // Takes back emptied buffers of a drained journal if they are larger.
  void recycle(detail::DrainedJournal& emptied);
  // Empties every list (Reset) and starts a new generation.
  void clear();
};

}  // namespace hostloom::graph
