#pragma once
// Private to the graph: the change journal that deltaMutex guards, kept as
// compact entries and turned into GraphDelta records only when drained.
//
// An UpdateEdges entry is (edge identity, count, time) at its packet. The
// identity is shared-owned: each journal generation (the span between two
// drains or resets) holds one reference per edge it names, taken at the
// edge's first entry in that generation, so the per-packet cost is a
// compare, not an atomic reference count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph.hpp"
#include "graph/graph_tables.hpp"
#include "graph/graph_types.hpp"

namespace hostloom {
namespace graph_detail {

struct JournalEntry {
  const EdgeIdentity* edge = nullptr;
  std::int64_t count = 0;
  GraphClock::time_point at{};
};

// The lists of one drained generation, materialised outside deltaMutex.
struct DrainedJournal {
  std::vector<Node> addNodes;
  std::vector<JournalEntry> updates;
  std::vector<std::shared_ptr<const EdgeIdentity>> holds;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;

  // Builds the Edge copies; afterwards `updates` and `holds` are empty but
  // keep their capacity for recycling.
  GraphDelta materialise();
};

}  // namespace graph_detail

struct Graph::Journal {
  std::uint64_t generation = 1;
  std::vector<Node> addNodes;
  std::vector<graph_detail::JournalEntry> updates;
  std::vector<std::shared_ptr<const graph_detail::EdgeIdentity>> holds;
  std::vector<std::string> removeNodeIDs;
  std::vector<std::string> removeEdgeKeys;
  // Emptied buffers from an earlier drain, so a steady journal stops growing
  // from zero after every drain.
  std::vector<graph_detail::JournalEntry> spareUpdates;
  std::vector<std::shared_ptr<const graph_detail::EdgeIdentity>> spareHolds;

  void appendUpdate(graph_detail::EdgeState& edge, GraphClock::time_point at) {
    if (edge.journalGeneration != generation) {
      holds.push_back(edge.identity);
      edge.journalGeneration = generation;
    }
    updates.push_back({edge.identity.get(), edge.count, at});
  }

  // Moves the lists out, leaving empty ones, and starts a new generation.
  void takeInto(graph_detail::DrainedJournal& out);
  // Takes back emptied buffers of a drained journal if they are larger.
  void recycle(graph_detail::DrainedJournal& emptied);
  // Empties every list (Reset) and starts a new generation.
  void clear();
};

}  // namespace hostloom
