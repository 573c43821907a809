#include "graph/snapshot_mirror.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "graph/text_forms.hpp"

namespace hostloom::graph::detail {
namespace {

struct KeyParts {
  std::string_view source;
  std::string_view target;
  TransportProtocol protocol = TransportProtocol::TCP;
  std::uint16_t dstPort = 0;
};

// Splits an edge key "%s->%s:%s:%d". Node IDs hold no '>' and protocol names
// no ':', so the first arrow and the last two colons are the separators.
bool splitEdgeKey(std::string_view key, KeyParts& parts) {
  const std::size_t arrow = key.find("->");
  if (arrow == std::string_view::npos) return false;
  parts.source = key.substr(0, arrow);
  const std::string_view rest = key.substr(arrow + 2);
  const std::size_t portColon = rest.rfind(':');
  if (portColon == std::string_view::npos || portColon == 0) return false;
  const std::size_t protocolColon = rest.rfind(':', portColon - 1);
  if (protocolColon == std::string_view::npos) return false;
  parts.target = rest.substr(0, protocolColon);
  const std::optional<TransportProtocol> protocol =
      protocolNamed(rest.substr(protocolColon + 1, portColon - protocolColon - 1));
  if (!protocol) return false;
  parts.protocol = *protocol;
  const std::string_view port = rest.substr(portColon + 1);
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parts.dstPort);
  return error == std::errc{} && end == port.data() + port.size();
}

EdgeSlotKey keyOf(const ChunkEdge& edge) {
  return EdgeSlotKey{edge.source, edge.target, edge.dstPort, edge.protocol};
}

std::size_t chunksOf(std::size_t items, std::size_t chunkSize) {
  return (items + chunkSize - 1) / chunkSize;
}

}  // namespace

void SnapshotMirror::apply(const MirrorChanges& changes) {
  ++stamp_;
  if (changes.resetEpoch != resetEpoch_) {
    clear();
    resetEpoch_ = changes.resetEpoch;
  }
  for (const Node& node : changes.addNodes) addNode(node);
  for (const MacFillIn& fillIn : changes.macFillIns) fillMac(fillIn);
  for (const std::string& key : changes.removeEdgeKeys) removeEdge(key);
  const std::span<const JournalEntry> updates = changes.updates;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    prefetchEdge(updates, i + kUpdateLead);
    if (updates[i].live) updateEdge(updates[i]);
  }
  for (const std::string& id : changes.removeNodeIDs) removeNode(id);
}

GraphSnapshot SnapshotMirror::copy(std::uint64_t changes) const {
  GraphSnapshot snapshot;
  snapshot.Changes = changes;
  snapshot.Nodes.reserve(slotByNumber_.size());
  std::vector<std::uint32_t> position(nodes_.size());
  for (std::uint32_t slot = 0; slot < nodes_.size(); ++slot) {
    if (nodes_[slot].ID.empty()) continue;
    position[slot] = static_cast<std::uint32_t>(snapshot.Nodes.size());
    snapshot.Nodes.push_back(nodes_[slot]);
  }
  snapshot.Edges.reserve(edges_.size());
  for (const ChunkEdge& edge : edges_) {
    snapshot.Edges.push_back(SnapshotEdge{position[edge.source], position[edge.target],
                                          std::string(protocolName(edge.protocol)), edge.dstPort,
                                          edge.count, edge.bytes, edge.firstSeen, edge.lastSeen,
                                          edge.servicePort, edge.serverIsSource});
  }
  return snapshot;
}

std::uint64_t SnapshotMirror::writeChunks(SnapshotChunkSink& sink, std::uint64_t since) const {
  const std::size_t nodeChunks = chunksOf(nodes_.size(), kSnapshotChunkNodes);
  const std::size_t edgeChunks = chunksOf(edges_.size(), kSnapshotChunkEdges);
  sink.resize(nodeChunks, edgeChunks);
  const std::span<const Node> nodes(nodes_);
  for (std::size_t chunk = 0; chunk < nodeChunks; ++chunk) {
    if (nodeChunkStamps_[chunk] <= since) continue;
    sink.nodeChunk(chunk, nodes.subspan(chunk * kSnapshotChunkNodes)
                              .first(std::min(kSnapshotChunkNodes,
                                              nodes.size() - chunk * kSnapshotChunkNodes)));
  }
  const std::span<const ChunkEdge> edges(edges_);
  for (std::size_t chunk = 0; chunk < edgeChunks; ++chunk) {
    if (edgeChunkStamps_[chunk] <= since) continue;
    sink.edgeChunk(
        chunk,
        edges.subspan(chunk * kSnapshotChunkEdges)
            .first(std::min(kSnapshotChunkEdges, edges.size() - chunk * kSnapshotChunkEdges)),
        nodes);
  }
  return stamp_;
}

void SnapshotMirror::clear() {
  // Replaced, not cleared, so the memory of a large graph is given back.
  SnapshotMirror emptied;
  std::swap(nodes_, emptied.nodes_);
  std::swap(freeSlots_, emptied.freeSlots_);
  std::swap(slotByNumber_, emptied.slotByNumber_);
  std::swap(edges_, emptied.edges_);
  std::swap(edgePositions_, emptied.edgePositions_);
  // Every chunk is made again from empty, so each is stamped as it fills.
  nodeChunkStamps_.clear();
  edgeChunkStamps_.clear();
}

void SnapshotMirror::addNode(const Node& node) {
  std::int64_t number = 0;
  if (!nodeNumberOf(node.ID, number)) return;  // cannot happen: the graph formed it
  if (slotOf(number) != kNoSlot) return;       // applied from the live generation already
  std::uint32_t slot = 0;
  if (freeSlots_.empty()) {
    slot = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    nodes_[slot] = node;
  }
  slotByNumber_.emplace(number, slot);
  stampNodeChunk(slot);
}

void SnapshotMirror::fillMac(const MacFillIn& fillIn) {
  const std::uint32_t slot = slotOf(fillIn.nodeId);
  if (slot == kNoSlot || !nodes_[slot].MAC.empty() || fillIn.mac.empty()) return;
  nodes_[slot].MAC = fillIn.mac;
  stampNodeChunk(slot);
}

void SnapshotMirror::removeEdge(std::string_view key) {
  KeyParts parts;
  if (!splitEdgeKey(key, parts)) return;
  const std::uint32_t source = slotOf(parts.source);
  const std::uint32_t target = slotOf(parts.target);
  if (source == kNoSlot || target == kNoSlot) return;
  const auto found =
      edgePositions_.find(EdgeSlotKey{source, target, parts.dstPort, parts.protocol});
  if (found == edgePositions_.end()) return;
  const std::uint32_t position = found->second;
  edgePositions_.erase(found);
  const std::size_t last = edges_.size() - 1;
  if (position != last) {
    edges_[position] = edges_[last];
    edgePositions_[keyOf(edges_[position])] = position;
    stampEdgeChunk(position);
  }
  edges_.pop_back();
  stampEdgeChunk(last);
}

// An update reaches the edge's place in the dense list, somewhere in tens of
// megabytes: the lookup of an entry a few ahead brings that place into the
// cache while the ones before it are applied.
void SnapshotMirror::prefetchEdge(std::span<const JournalEntry> updates, std::size_t index) const {
  if (index >= updates.size()) return;
  const JournalEntry& entry = updates[index];
  const std::uint32_t source = slotOf(entry.sourceNumber);
  const std::uint32_t target = slotOf(entry.targetNumber);
  if (source == kNoSlot || target == kNoSlot) return;
  const auto found =
      edgePositions_.find(EdgeSlotKey{source, target, entry.dstPort, entry.protocol});
  if (found != edgePositions_.end()) __builtin_prefetch(&edges_[found->second], 1);
}

void SnapshotMirror::updateEdge(const JournalEntry& entry) {
  const std::uint32_t source = slotOf(entry.sourceNumber);
  const std::uint32_t target = slotOf(entry.targetNumber);
  if (source == kNoSlot || target == kNoSlot) return;  // cannot happen: nodes come first
  const auto [found, made] =
      edgePositions_.try_emplace(EdgeSlotKey{source, target, entry.dstPort, entry.protocol},
                                 static_cast<std::uint32_t>(edges_.size()));
  if (made) {
    edges_.push_back(ChunkEdge{source, target, entry.dstPort, entry.protocol,
                               entry.serverIsSource, entry.servicePort, entry.count, entry.bytes,
                               entry.firstSeen, entry.lastSeen});
  } else {
    ChunkEdge& edge = edges_[found->second];
    if (edge.count == entry.count && edge.bytes == entry.bytes && edge.lastSeen == entry.lastSeen &&
        edge.servicePort == entry.servicePort && edge.serverIsSource == entry.serverIsSource) {
      return;
    }
    edge.count = entry.count;
    edge.bytes = entry.bytes;
    edge.lastSeen = entry.lastSeen;
    edge.servicePort = entry.servicePort;
    edge.serverIsSource = entry.serverIsSource;
  }
  stampEdgeChunk(found->second);
}

void SnapshotMirror::removeNode(std::string_view id) {
  std::int64_t number = 0;
  if (!nodeNumberOf(id, number)) return;
  const auto found = slotByNumber_.find(number);
  if (found == slotByNumber_.end()) return;
  const std::uint32_t slot = found->second;
  slotByNumber_.erase(found);
  nodes_[slot] = Node{};
  freeSlots_.push_back(slot);
  stampNodeChunk(slot);
}

std::uint32_t SnapshotMirror::slotOf(std::int64_t number) const {
  const auto found = slotByNumber_.find(number);
  return found == slotByNumber_.end() ? kNoSlot : found->second;
}

std::uint32_t SnapshotMirror::slotOf(std::string_view id) const {
  std::int64_t number = 0;
  return nodeNumberOf(id, number) ? slotOf(number) : kNoSlot;
}

void SnapshotMirror::stampNodeChunk(std::uint32_t slot) {
  const std::size_t chunk = slot / kSnapshotChunkNodes;
  if (chunk >= nodeChunkStamps_.size()) nodeChunkStamps_.resize(chunk + 1, stamp_);
  nodeChunkStamps_[chunk] = stamp_;
}

void SnapshotMirror::stampEdgeChunk(std::size_t position) {
  const std::size_t chunk = position / kSnapshotChunkEdges;
  if (chunk >= edgeChunkStamps_.size()) edgeChunkStamps_.resize(chunk + 1, stamp_);
  edgeChunkStamps_[chunk] = stamp_;
}

}  // namespace hostloom::graph::detail
