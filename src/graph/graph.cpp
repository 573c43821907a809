// Graph: packet aggregation, the change journal and its drain, pruning and
// reset.
//
//   batcher --ProcessPacketBatch--> [mutex_: Tables] --per record--> [deltaMutex_: Journal]
//   delta task --GetAndClearDeltas--> [drainMutex] [deltaMutex_] (swap out; Edge copies built
//                                     without deltaMutex_)
//   refresh task --CopySnapshot--> [mutex_]
//   HTTP --RemoveStaleEdges / Reset--> [mutex_, then deltaMutex_]
//
// The threads behind those callers: docs/architecture.md.
#include "graph/graph.hpp"

#include <chrono>
#include <utility>

#include "graph/graph_journal.hpp"
#include "graph/graph_tables.hpp"
#include "graph/text_forms.hpp"

namespace hostloom::graph {

using detail::EdgeIdentity;
using detail::EdgeSlotKey;
using detail::EdgeState;

namespace {
constexpr std::chrono::nanoseconds kStaleLimit = std::chrono::seconds(10);
}  // namespace

Graph::Graph(TimeSource now)
    : now_(std::move(now)),
      tables_(std::make_unique<Tables>()),
      journal_(std::make_unique<Journal>()) {}

Graph::~Graph() = default;

std::unique_ptr<Graph> NewGraph() {
  return std::make_unique<Graph>();
}

void Graph::ProcessPacketBatch(std::span<const PacketInfo> batch) {
  std::lock_guard lock(mutex_);
  if (batch.empty()) return;
  // One clock reading per batch: the whole batch runs within microseconds
  // under this lock, and a reading costs 55-65 ns on this (virtual) machine,
  // more than half of a packet's budget.
  const GraphClock::time_point now = now_();
  // Counted before the records: a record that throws may have left a change.
  changes_.fetch_add(1, std::memory_order_release);
  for (const PacketInfo& info : batch) processPacketUnlocked(info, now);
}

void Graph::processPacketUnlocked(const PacketInfo& info, GraphClock::time_point now) {
  Tables& tables = *tables_;
  bool createdSource = false;
  bool createdTarget = false;
  const std::uint32_t source = tables.findOrAddNode(info.SrcIP, info.SrcMAC, createdSource);
  const std::uint32_t target = tables.findOrAddNode(info.DstIP, info.DstMAC, createdTarget);
  const EdgeSlotKey key{source, target, tables.internProtocol(info.Protocol), info.DstPort};

  auto [slot, inserted] = tables.edges.try_emplace(key);
  EdgeState& edge = slot->second;
  if (inserted) {
    try {
      edge.identity = std::make_unique<const EdgeIdentity>(EdgeIdentity{
          tables.nodes[source].node.ID, tables.nodes[target].node.ID, info.Protocol, info.DstPort});
    } catch (...) {
      tables.edges.erase(slot);  // never leave an edge without its identity
      throw;
    }
    edge.count = info.Count;
  } else {
    edge.count += info.Count;
  }
  edge.lastUpdated = now;

  // The record's journal entries go in under one hold of deltaMutex_, so a
  // drain sees all of them or none; the table work above needs only mutex_.
  std::lock_guard journalLock(deltaMutex_);
  Journal& journal = *journal_;
  // A new node is journalled as created, before a fill-in by its own packet
  // (source and destination the same address): hence the MAC of creation.
  if (createdSource) journal.addNodes.push_back(tables.journalCopy(source, info.SrcMAC));
  if (createdTarget) journal.addNodes.push_back(tables.journalCopy(target, info.DstMAC));
  journal.recordUpdate(edge, now);
}

GraphDelta Graph::GetAndClearDeltas() {
  // One drain at a time: retired identities taken here may be named by
  // entries of the previous drain, which must have finished building.
  std::lock_guard drainLock(journal_->drainMutex);
  detail::DrainedJournal drained;
  {
    std::lock_guard journalLock(deltaMutex_);
    journal_->takeInto(drained);
  }
  GraphDelta delta = drained.materialise();
  std::lock_guard journalLock(deltaMutex_);
  journal_->recycle(drained);
  return delta;
}

void Graph::Lock() {
  mutex_.lock();
}

void Graph::Unlock() {
  mutex_.unlock();
}

GraphSnapshot Graph::CopySnapshot() {
  GraphSnapshot snapshot;
  std::lock_guard lock(mutex_);
  const Tables& tables = *tables_;
  snapshot.Nodes.reserve(tables.nodeIndex.size());
  std::vector<std::uint32_t> position(tables.nodes.size());
  for (std::uint32_t slot = 0; slot < tables.nodes.size(); ++slot) {
    if (!tables.nodes[slot].live) continue;
    position[slot] = static_cast<std::uint32_t>(snapshot.Nodes.size());
    snapshot.Nodes.push_back(tables.nodes[slot].node);
  }
  snapshot.Changes = changes_.load(std::memory_order_relaxed);
  snapshot.Edges.reserve(tables.edges.size());
  for (const auto& [key, edge] : tables.edges) {
    snapshot.Edges.push_back(SnapshotEdge{position[key.source], position[key.target],
                                          edge.identity->Protocol, edge.identity->DstPort,
                                          edge.count});
  }
  return snapshot;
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
      journal.recordRemoval(edge, edgeKey(edge.identity->Source, edge.identity->Target,
                                          edge.identity->Protocol, edge.identity->DstPort));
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
  if (removedEdges != 0 || removedNodes != 0) changes_.fetch_add(1, std::memory_order_release);
}

void Graph::Reset() {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_release);
  // Replaced, not cleared, so the memory of a large graph is given back.
  auto emptied = std::make_unique<Tables>();
  emptied.swap(tables_);
  tables_->protocols = std::move(emptied->protocols);  // interned names stay valid
  {
    std::lock_guard journalLock(deltaMutex_);
    for (auto& [key, edge] : emptied->edges) journal_->retire(edge);
    journal_->clear();
  }
  // `emptied` (the old tables) is freed here, still under mutex_ but after
  // deltaMutex_ is free, so a drain never waits for the deallocation.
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
