#pragma once
// The traffic graph: one node per address, one edge per (source, destination,
// protocol, destination port), and a journal of changes since the last drain.
//
// Lock order: mutex_ before deltaMutex_. Draining never takes mutex_: it takes
// the journal's drain lock (one drain at a time), then deltaMutex_ alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "common/packet_info.hpp"
#include "graph/graph_limits.hpp"
#include "graph/graph_types.hpp"
#include "graph/snapshot_chunks.hpp"

namespace hostloom::testing {
class GraphMainLock;
}  // namespace hostloom::testing

namespace hostloom::graph {
namespace detail {
class SnapshotMirror;
struct LiveJournalCopy;
}  // namespace detail

class Graph {
 public:
  using TimeSource = std::function<GraphClock::time_point()>;
  using WallTimeSource = std::function<WallClock::time_point()>;

  // `now` stamps edges and ages them, `wallNow` gives the times of day an
  // edge was first and last seen; tests pass clocks they control.
  explicit Graph(
      TimeSource now = [] { return GraphClock::now(); }, GraphLimits limits = {},
      WallTimeSource wallNow = [] { return WallClock::now(); });
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  ~Graph();

  // Folds the records in order under one hold of the main lock and the
  // journal lock. The graph keeps no reference to `batch`.
  void ProcessPacketBatch(std::span<const PacketInfo> batch);

  // Moves the journal out and leaves it empty. Never waits for the main
  // lock; waits for at most the batch being folded.
  // It says what holds now against the previous drain: every edge that
  // changed since then once, in its latest state, in the order of its first
  // change; nodes in creation order. An edge removed and made again since
  // then is an update only, one made again and removed a removal only.
  GraphDelta GetAndClearDeltas();

  // Drains the journal as GetAndClearDeltas does, for a period whose delta
  // no one would read: the snapshot mirror takes the changes, but no delta
  // and none of its texts are formed.
  void DropDeltas();

  // Copies every node and edge as they stood at one moment between two
  // records, without the main lock: from a mirror of the tables that the
  // journal keeps current. The copy's Changes is the change count it shows.
  GraphSnapshot CopySnapshot();

  // Brings the mirror to now as CopySnapshot does and hands `sink` the
  // chunks that changed after `since` (a stamp an earlier call returned, or
  // 0 for all of them), in the order CopySnapshot lists them.
  ChunkWrite WriteChangedChunks(SnapshotChunkSink& sink, std::uint64_t since);

  // Drops edges idle for more than 10 s and nodes no remaining edge names,
  // journalling their keys and IDs.
  void RemoveStaleEdges();

  // Empties tables and journal and restarts node numbering; journals nothing.
  void Reset();

  // Rises with every change a snapshot can show (a non-empty batch, before
  // and after its records; a prune that removed something; a reset): when it
  // still equals a snapshot's Changes, that snapshot shows the graph as it
  // is. Never waits for the main lock.
  std::uint64_t changeCount() const { return changes_.load(std::memory_order_acquire); }

  // Edges removed to stay within the limits, since the graph was made.
  // Never waits for the main lock.
  std::uint64_t evictedEdges() const;

  // Nodes and edges made since the graph was made, resets and prunes
  // notwithstanding. Never waits for the main lock.
  std::uint64_t madeNodes() const { return madeNodes_.load(std::memory_order_relaxed); }
  std::uint64_t madeEdges() const { return madeEdges_.load(std::memory_order_relaxed); }

  // Sizes, for /metrics, tests and benchmarks; take the main lock.
  std::size_t nodeCount();
  std::size_t edgeCount();

 private:
  // Tests hold the main lock alone to show what does not wait for it.
  friend class testing::GraphMainLock;

  struct Tables;   // nodes, edges, node counter: guarded by mutex_
  struct Journal;  // pending changes: guarded by deltaMutex_
  struct Bounds;   // limits and what honours them: guarded by mutex_
  // Both locks held.
  void processPacketUnlocked(const PacketInfo& info, GraphClock::time_point now,
                             WallClock::time_point seen);
  // Removes the least recently updated edges until `info` fits the limits;
  // both locks held.
  void makeRoomFor(const PacketInfo& info, GraphClock::time_point now);
  // Moves the journal out and brings the mirror to it; the delta is formed
  // only when `delta` is given.
  void drainJournal(GraphDelta* delta);
  // Applies the live generation to the mirror and returns the change count
  // of the state it now shows; the drain lock held.
  std::uint64_t bringMirrorToNow();

  TimeSource now_;
  WallTimeSource wallNow_;
  std::mutex mutex_;
  std::mutex deltaMutex_;
  std::unique_ptr<Tables> tables_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Bounds> bounds_;
  // Both guarded by the journal's drain lock.
  std::unique_ptr<detail::SnapshotMirror> mirror_;
  std::unique_ptr<detail::LiveJournalCopy> liveCopy_;
  // Written under mutex_ only, read without it.
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> madeNodes_{0};
  std::atomic<std::uint64_t> madeEdges_{0};
};

// NewGraph as start-up calls it.
std::unique_ptr<Graph> NewGraph(GraphLimits limits = {});

}  // namespace hostloom::graph
