/*
 * Replays journal generations into node and edge tables keyed by small integers, and copies those
 * tables out as full snapshots. Node ID texts become slots and protocol names become indices on
 * the way in, so a removal given as key text and an update given as an edge identity reach the
 * same table entry. Edges can only be resolved while both their nodes are present, which fixes the
 * order of steps in apply.
 */
#include "graph/snapshot_mirror.hpp"

#include <charconv>
#include <utility>

namespace hostloom::graph::detail {
namespace {

struct KeyParts {
  std::string_view source;
  std::string_view target;
  std::string_view protocol;
  std::uint16_t dstPort = 0;
};

// Splits an edge key "%s->%s:%s:%d". Node IDs hold no '>' and protocol names
// no ':', so the first arrow and the last two colons are the separators.
bool splitEdgeKey(std::string_view key, KeyParts& parts) {
  // For "node-1-a->node-2-fe80::1:TCP:443" the last colon precedes 443 and the one before it
  // precedes TCP, so the target keeps its own colons: "node-2-fe80::1".
  const std::size_t arrow = key.find("->");
  if (arrow == std::string_view::npos) return false;
  parts.source = key.substr(0, arrow);
  const std::string_view rest = key.substr(arrow + 2);
  const std::size_t portColon = rest.rfind(':');
  // A colon at 0 is refused because portColon - 1 would wrap and the second search would find the
  // same colon again.
  if (portColon == std::string_view::npos || portColon == 0) return false;
  const std::size_t protocolColon = rest.rfind(':', portColon - 1);
  if (protocolColon == std::string_view::npos) return false;
  parts.target = rest.substr(0, protocolColon);
  parts.protocol = rest.substr(protocolColon + 1, portColon - protocolColon - 1);
  const std::string_view port = rest.substr(portColon + 1);
  // A port above 65535 or an empty one gives an error; the end check refuses trailing text.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parts.dstPort);
  return error == std::errc{} && end == port.data() + port.size();
}

}  // namespace

void SnapshotMirror::apply(const MirrorChanges& changes) {
  // A new epoch drops everything before its first changes go in; further generations of the same
  // epoch build on what is there.
  if (changes.resetEpoch != resetEpoch_) {
    clear();
    resetEpoch_ = changes.resetEpoch;
  }
  for (const Node& node : changes.addNodes) addNode(node);
  for (const MacFillIn& fillIn : changes.macFillIns) fillMac(fillIn);
  for (const std::string& key : changes.removeEdgeKeys) removeEdge(key);
  for (const JournalEntry& entry : changes.updates) {
    if (entry.edge != nullptr) updateEdge(entry);
  }
  // Nodes go last because removeEdge looks up both ends by ID. With the node gone first, the edge
  // would stay in the table under a slot that the next new node may take.
  for (const std::string& id : changes.removeNodeIDs) removeNode(id);
}

GraphSnapshot SnapshotMirror::copy(std::uint64_t changes) const {
  GraphSnapshot snapshot;
  snapshot.Changes = changes;
  snapshot.Nodes.reserve(slotById_.size());
  // Closes the gaps that free slots leave: with slots 0 and 2 in use and 1 free, slot 2 becomes
  // index 1 in the snapshot.
  std::vector<std::uint32_t> position(nodes_.size());
  for (std::uint32_t slot = 0; slot < nodes_.size(); ++slot) {
    if (nodes_[slot].ID.empty()) continue;
    position[slot] = static_cast<std::uint32_t>(snapshot.Nodes.size());
    snapshot.Nodes.push_back(nodes_[slot]);
  }
  snapshot.Edges.reserve(edges_.size());
  for (const auto& [key, count] : edges_) {
    snapshot.Edges.push_back(SnapshotEdge{position[key.source], position[key.target],
                                          protocols_[key.protocol], key.dstPort, count});
  }
  return snapshot;
}

// The protocol names stay, since their indices do not depend on nodes or edges; apply sets the
// epoch itself.
void SnapshotMirror::clear() {
  // Replaced, not cleared, so the memory of a large graph is given back.
  SnapshotMirror emptied;
  std::swap(nodes_, emptied.nodes_);
  std::swap(freeSlots_, emptied.freeSlots_);
  std::swap(slotById_, emptied.slotById_);
  std::swap(edges_, emptied.edges_);
}

// A known ID keeps its stored node, so a replay does not undo a MAC filled in since.
void SnapshotMirror::addNode(const Node& node) {
  if (slotOf(node.ID) != kNoSlot) return;  // applied from the live generation already
  std::uint32_t slot = 0;
  if (freeSlots_.empty()) {
    slot = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    nodes_[slot] = node;
  }
  slotById_.emplace(node.ID, slot);
}

void SnapshotMirror::fillMac(const MacFillIn& fillIn) {
  const std::uint32_t slot = slotOf(fillIn.nodeId);
  if (slot != kNoSlot && nodes_[slot].MAC.empty()) nodes_[slot].MAC = fillIn.mac;
}

void SnapshotMirror::removeEdge(std::string_view key) {
  KeyParts parts;
  if (!splitEdgeKey(key, parts)) return;
  const std::uint32_t source = slotOf(parts.source);
  const std::uint32_t target = slotOf(parts.target);
  if (source == kNoSlot || target == kNoSlot) return;
  edges_.erase(EdgeKey{source, target, protocolOf(parts.protocol), parts.dstPort});
}

void SnapshotMirror::updateEdge(const JournalEntry& entry) {
  const EdgeIdentity& edge = *entry.edge;
  const std::uint32_t source = slotOf(edge.Source);
  const std::uint32_t target = slotOf(edge.Target);
  if (source == kNoSlot || target == kNoSlot) return;  // cannot happen: nodes come first
  edges_[EdgeKey{source, target, protocolOf(edge.Protocol), edge.DstPort}] = entry.count;
}

// Does not look for edges that still use the slot; they must have been removed before.
void SnapshotMirror::removeNode(std::string_view id) {
  const auto found = slotById_.find(id);
  if (found == slotById_.end()) return;
  const std::uint32_t slot = found->second;
  slotById_.erase(found);
  nodes_[slot] = Node{};
  freeSlots_.push_back(slot);
}

std::uint32_t SnapshotMirror::slotOf(std::string_view id) const {
  const auto found = slotById_.find(id);
  return found == slotById_.end() ? kNoSlot : found->second;
}

// Names are only ever appended, so an index held in an edge key stays valid.
std::uint32_t SnapshotMirror::protocolOf(std::string_view name) {
  for (std::size_t i = 0; i < protocols_.size(); ++i) {
    if (protocols_[i] == name) return static_cast<std::uint32_t>(i);
  }
  protocols_.emplace_back(name);
  return static_cast<std::uint32_t>(protocols_.size() - 1);
}

}  // namespace hostloom::graph::detail
