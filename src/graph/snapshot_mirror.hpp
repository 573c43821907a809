#pragma once
// Private to the graph: a second copy of the nodes and edges, kept up to date
// from the change journal, from which full snapshots are copied. Copying a
// million edges takes tens of milliseconds; taken from the tables it would
// hold the main lock, and with it the packet batcher, for all of that time.
// The mirror is guarded by the journal's drain lock instead, which no packet
// ever waits for.
//
// Every journal entry is a whole replacement (a node as created, an edge's
// latest count, a removal), so applying a generation's entries twice, or a
// live generation first and the same generation again once it is drained,
// ends in the same state. Removals of edges go before updates: a key removed
// and made again in one generation ends as the update.
//
// Nodes stay in their slots and edges in one dense list (a removal moves the
// last edge into the hole), cut into the chunks of snapshot_chunks.hpp. An
// application stamps every chunk it really changed: re-applying an entry the
// mirror already holds changes nothing and stamps nothing, so a generation
// seen live and again once drained is re-encoded only for what it changed in
// between.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/fast_hash.hpp"
#include "graph/graph_journal.hpp"
#include "graph/graph_types.hpp"
#include "graph/snapshot_chunks.hpp"

namespace hostloom::graph::detail {

// One journal generation, drained or still being written, as the mirror
// reads it.
struct MirrorChanges {
  std::uint64_t resetEpoch = 0;  // the mirror starts empty when this moved
  std::span<const Node> addNodes;
  std::span<const MacFillIn> macFillIns;
  std::span<const std::string> removeEdgeKeys;
  std::span<const JournalEntry> updates;  // entries no longer live are skipped
  std::span<const std::string> removeNodeIDs;
};

class SnapshotMirror {
 public:
  void apply(const MirrorChanges& changes);

  // Every node and edge, in the mirror's own order; `changes` is the change
  // count the caller read together with the last generation applied.
  GraphSnapshot copy(std::uint64_t changes) const;

  // Hands `sink` every chunk stamped after `since` (all of them for 0) and
  // returns the stamp that covers what it was handed.
  std::uint64_t writeChunks(SnapshotChunkSink& sink, std::uint64_t since) const;

  std::size_t nodeCount() const { return slotByNumber_.size(); }
  std::size_t edgeCount() const { return edges_.size(); }

 private:
  // Node numbers are unique between resets, so they key the nodes here.
  struct NumberHash {
    using is_avalanching = void;
    std::size_t operator()(std::int64_t number) const noexcept {
      return foldedMultiply(static_cast<std::uint64_t>(number) ^ kSeed1, kSeed2);
    }
  };
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

  void clear();
  void addNode(const Node& node);
  void fillMac(const MacFillIn& fillIn);
  void removeEdge(std::string_view key);
  void updateEdge(const JournalEntry& entry);
  static constexpr std::size_t kUpdateLead = 8;
  void prefetchEdge(std::span<const JournalEntry> updates, std::size_t index) const;
  void removeNode(std::string_view id);
  std::uint32_t slotOf(std::int64_t number) const;
  std::uint32_t slotOf(std::string_view id) const;
  void stampNodeChunk(std::uint32_t slot);
  void stampEdgeChunk(std::size_t position);

  std::uint64_t resetEpoch_ = 0;
  std::vector<Node> nodes_;  // by slot; a free slot holds an empty ID
  std::vector<std::uint32_t> freeSlots_;
  boost::unordered_flat_map<std::int64_t, std::uint32_t, NumberHash> slotByNumber_;
  // An edge's first-seen time is taken from the entry that made it here: the
  // mirror sees every generation, so that is the entry of the generation
  // that made the edge.
  std::vector<ChunkEdge> edges_;
  boost::unordered_flat_map<EdgeSlotKey, std::uint32_t, EdgeSlotKeyHash> edgePositions_;
  // The stamp of each chunk's latest change; never lowered, not even by a
  // reset, so a reader's stamp stays comparable.
  std::uint64_t stamp_ = 0;
  std::vector<std::uint64_t> nodeChunkStamps_;
  std::vector<std::uint64_t> edgeChunkStamps_;
};

}  // namespace hostloom::graph::detail
