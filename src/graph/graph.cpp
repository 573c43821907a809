// Graph: packet aggregation, the change journal and its drain, pruning and
// reset.
//
//   batcher --ProcessPacketBatch--> [mutex_: Tables, then deltaMutex_: Journal] (per batch)
//   delta task --GetAndClearDeltas--> [drainMutex] [deltaMutex_] (swap out; Edge copies built
//                                     without deltaMutex_; DropDeltas builds none)
//   refresh task --WriteChangedChunks--> [drainMutex] [deltaMutex_] (copy the live journal;
//                                  the snapshot mirror is read without deltaMutex_;
//                                  CopySnapshot the same)
//   HTTP --RemoveStaleEdges / Reset--> [mutex_, then deltaMutex_]
//   a packet past a limit --makeRoomFor--> [mutex_, deltaMutex_ (both held)]: the least
//                                  recently updated edges go as if pruned (graph_bounds.cpp)
//
// The threads behind those callers: docs/architecture.md.
#include "graph/graph.hpp"

#include <chrono>
#include <utility>

#include "graph/graph_bounds.hpp"
#include "graph/graph_journal.hpp"
#include "graph/graph_tables.hpp"
#include "graph/snapshot_mirror.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {

using detail::EdgeSlotKey;
using detail::EdgeState;

namespace {
constexpr std::chrono::nanoseconds kStaleLimit = std::chrono::seconds(10);

class CountOnExit {
 public:
  explicit CountOnExit(std::atomic<std::uint64_t>& count) : count_(count) {}
  CountOnExit(const CountOnExit&) = delete;
  CountOnExit& operator=(const CountOnExit&) = delete;
  ~CountOnExit() { count_.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<std::uint64_t>& count_;
};
}  // namespace

Graph::Graph(TimeSource now, GraphLimits limits, WallTimeSource wallNow)
    : now_(std::move(now)),
      wallNow_(std::move(wallNow)),
      tables_(std::make_unique<Tables>()),
      journal_(std::make_unique<Journal>()),
      bounds_(std::make_unique<Bounds>(limits)),
      mirror_(std::make_unique<detail::SnapshotMirror>()),
      liveCopy_(std::make_unique<detail::LiveJournalCopy>()) {}

Graph::~Graph() = default;

std::unique_ptr<Graph> NewGraph(GraphLimits limits) {
  return std::make_unique<Graph>([] { return GraphClock::now(); }, limits);
}

void Graph::ProcessPacketBatch(std::span<const PacketInfo> batch) {
  std::lock_guard lock(mutex_);
  if (batch.empty()) return;
  // One clock reading per batch: the whole batch runs within microseconds
  // under this lock, and a reading costs 55-65 ns on this (virtual) machine,
  // more than half of a packet's budget.
  const GraphClock::time_point now = now_();
  const WallClock::time_point seen = wallNow_();
  // Counted before the records, and again after them, a record that throws
  // included: a snapshot copied just before or after the batch's journal
  // hold must not pass for the state the batch leaves.
  changes_.fetch_add(1, std::memory_order_release);
  const CountOnExit countRest(changes_);
  // The journal lock is taken once for the whole batch, not per record: a
  // lock and an unlock per record cost a tenth of a packet's time, and a
  // drain or snapshot waits for at most one batch (tens of microseconds).
  std::lock_guard journalLock(deltaMutex_);
  for (const PacketInfo& info : batch) processPacketUnlocked(info, now, seen);
}

void Graph::processPacketUnlocked(const PacketInfo& info, GraphClock::time_point now,
                                  WallClock::time_point seen) {
  Tables& tables = *tables_;
  if (bounds_->nearLimit(tables.nodeIndex.size(), tables.edges.size())) [[unlikely]] {
    makeRoomFor(info, now);
  }
  bool createdSource = false;
  bool createdTarget = false;
  bool filledSourceMac = false;
  bool filledTargetMac = false;
  const std::uint32_t source =
      tables.findOrAddNode(info.SrcIP, info.SrcMAC, createdSource, filledSourceMac);
  const std::uint32_t target =
      tables.findOrAddNode(info.DstIP, info.DstMAC, createdTarget, filledTargetMac);
  const EdgeSlotKey key{source, target, info.DstPort, info.Protocol};

  ServiceRole role;
  const bool opening = roleFromOpening(info, role);
  if (opening) [[unlikely]] {
    tables.rememberService(role.serverIsSource ? source : target, role.port, info.Protocol);
  }
  auto [slot, inserted] = tables.edges.try_emplace(key);
  EdgeState& edge = slot->second;
  if (inserted) {
    edge.count = info.Count;
    edge.bytes = info.Bytes;
    if (!opening) role = tables.learntOrPortRole(info, source, target);
    edge.servicePort = role.port;
    edge.serverIsSource = role.serverIsSource;
    bounds_->edgeMade(key, now);
    madeEdges_.fetch_add(1, std::memory_order_relaxed);
  } else {
    edge.count += info.Count;
    edge.bytes += info.Bytes;
    if (opening) [[unlikely]] {
      edge.servicePort = role.port;
      edge.serverIsSource = role.serverIsSource;
    }
  }
  edge.lastUpdated = now;

  Journal& journal = *journal_;
  // A new node is journalled as created, before a fill-in by its own packet
  // (source and destination the same address): hence the MAC of creation.
  if (createdSource || createdTarget) [[unlikely]] {
    madeNodes_.fetch_add(createdSource && createdTarget ? 2 : 1, std::memory_order_relaxed);
  }
  if (createdSource) journal.addNodes.push_back(tables.journalCopy(source, info.SrcMAC));
  if (createdTarget) journal.addNodes.push_back(tables.journalCopy(target, info.DstMAC));
  if (filledSourceMac) [[unlikely]]
    journal.macFillIns.push_back(tables.macFillIn(source));
  if (filledTargetMac) [[unlikely]]
    journal.macFillIns.push_back(tables.macFillIn(target));
  journal.recordUpdate(edge, now, seen, [&] {
    const detail::NodeSlot& from = tables.nodes[source];
    const detail::NodeSlot& to = tables.nodes[target];
    detail::JournalEntry entry;
    entry.source = from.address;
    entry.target = to.address;
    entry.protocol = info.Protocol;
    entry.dstPort = info.DstPort;
    entry.sourceNumber = from.number;
    entry.targetNumber = to.number;
    return entry;
  });
}

GraphDelta Graph::GetAndClearDeltas() {
  GraphDelta delta;
  drainJournal(&delta);
  return delta;
}

void Graph::DropDeltas() {
  drainJournal(nullptr);
}

void Graph::drainJournal(GraphDelta* delta) {
  // One drain at a time: the snapshot mirror takes each generation in order.
  std::lock_guard drainLock(journal_->drainMutex);
  detail::DrainedJournal drained;
  {
    std::lock_guard journalLock(deltaMutex_);
    journal_->takeInto(drained);
  }
  // Before materialising, which empties the list of updates.
  mirror_->apply(detail::MirrorChanges{drained.resetEpoch, drained.addNodes, drained.macFillIns,
                                       drained.removeEdgeKeys, drained.updates,
                                       drained.removeNodeIDs});
  if (delta != nullptr) {
    *delta = drained.materialise();
  } else {
    drained.updates.clear();  // the journal reuses this list only empty
  }
  std::lock_guard journalLock(deltaMutex_);
  journal_->recycle(drained);
}

GraphSnapshot Graph::CopySnapshot() {
  std::lock_guard drainLock(journal_->drainMutex);
  const std::uint64_t changes = bringMirrorToNow();
  return mirror_->copy(changes);
}

ChunkWrite Graph::WriteChangedChunks(SnapshotChunkSink& sink, std::uint64_t since) {
  std::lock_guard drainLock(journal_->drainMutex);
  const std::uint64_t changes = bringMirrorToNow();
  return ChunkWrite{changes, mirror_->writeChunks(sink, since)};
}

std::uint64_t Graph::bringMirrorToNow() {
  // The mirror holds the state of the last drain; the live generation, copied
  // under deltaMutex_ (a few milliseconds of changes at most, since drains
  // come every 200 ms), brings it to now. The change count is read with it,
  // so it is the count of exactly the state copied.
  detail::LiveJournalCopy& live = *liveCopy_;
  std::uint64_t changes = 0;
  {
    std::lock_guard journalLock(deltaMutex_);
    journal_->copyInto(live);
    changes = changes_.load(std::memory_order_relaxed);
  }
  mirror_->apply(detail::MirrorChanges{live.resetEpoch, live.addNodes, live.macFillIns,
                                       live.removeEdgeKeys, live.updates, live.removeNodeIDs});
  return changes;
}

void Graph::RemoveStaleEdges() {
  std::lock_guard lock(mutex_);
  std::lock_guard journalLock(deltaMutex_);
  Tables& tables = *tables_;
  Journal& journal = *journal_;
  const GraphClock::time_point now = now_();
  journal.startPrune();

  // Referenced-ID set, by slot: live nodes' IDs and slots correspond one to one.
  std::vector<bool> referenced(tables.nodes.size(), false);
  const std::size_t removedEdges = boost::unordered::erase_if(tables.edges, [&](auto& entry) {
    auto& [key, edge] = entry;
    if (now - edge.lastUpdated > kStaleLimit) {
      journal.recordRemoval(edge, tables.edgeKeyText(key));
      return true;
    }
    referenced[key.source] = true;
    referenced[key.target] = true;
    return false;
  });

  std::size_t removedNodes = 0;
  for (std::uint32_t slot = 0; slot < tables.nodes.size(); ++slot) {
    if (!tables.nodes[slot].live || referenced[slot]) continue;
    ++removedNodes;
    // removeNode forgets the node, so its ID can move into the journal.
    journal.removeNodeIDs.push_back(std::move(tables.nodes[slot].node.ID));
    tables.removeNode(slot);
  }
  if (removedNodes != 0) tables.forgetStaleServices();
  if (removedEdges != 0 || removedNodes != 0) {
    bounds_->restart(tables);
    changes_.fetch_add(1, std::memory_order_release);
  }
}

void Graph::Reset() {
  std::lock_guard lock(mutex_);
  // Replaced, not cleared, so the memory of a large graph is given back.
  auto emptied = std::make_unique<Tables>();
  emptied.swap(tables_);
  bounds_->restart(*tables_);
  bounds_->endSpell();
  {
    std::lock_guard journalLock(deltaMutex_);
    journal_->clear();
    // With the journal: a snapshot reads the count under deltaMutex_.
    changes_.fetch_add(1, std::memory_order_release);
  }
  // `emptied` (the old tables) is freed here, still under mutex_ but after
  // deltaMutex_ is free, so a drain never waits for the deallocation.
}

std::uint64_t Graph::evictedEdges() const {
  return bounds_->evictedEdges.load(std::memory_order_relaxed);
}

std::size_t Graph::nodeCount() {
  std::lock_guard lock(mutex_);
  return tables_->nodeIndex.size();
}

std::size_t Graph::edgeCount() {
  std::lock_guard lock(mutex_);
  return tables_->edges.size();
}

}  // namespace hostloom::graph
