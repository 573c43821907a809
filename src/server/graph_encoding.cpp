#include "server/graph_encoding.hpp"

#include "graph/graph.hpp"
#include "server/json/delta_parts.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server {
namespace {

Message encode(const graph::GraphSnapshot& snapshot, std::string& buffer) {
  buffer.clear();
  json::writeSnapshot(buffer, snapshot);
  return std::make_shared<const std::string>(buffer);
}

}  // namespace

Message encodeSnapshot(graph::Graph& graph, std::string& buffer) {
  return encode(graph.CopySnapshot(), buffer);
}

Snapshot SnapshotRefresher::encodeIfChanged(graph::Graph& graph) {
  if (encodedChanges_ && *encodedChanges_ == graph.changeCount()) return nullptr;
  // The count recorded is the one the chunks were written at, under the
  // graph's drain lock, so a change landing between the check and the write
  // is encoded at worst twice, never skipped.
  encodedBytes_ = 0;
  const graph::ChunkWrite written = graph.WriteChangedChunks(*this, stamp_);
  stamp_ = written.stamp;
  encodedChanges_ = written.changes;
  return std::make_shared<const EncodedSnapshot>(nodeChunks_, edgeChunks_);
}

void SnapshotRefresher::resize(std::size_t nodeChunks, std::size_t edgeChunks) {
  nodeChunks_.resize(nodeChunks);
  edgeChunks_.resize(edgeChunks);
}

void SnapshotRefresher::nodeChunk(std::size_t index, std::span<const graph::Node> slots) {
  buffer_.clear();
  json::writeNodeElements(buffer_, slots);
  nodeChunks_[index] = takeBuffer();
}

void SnapshotRefresher::edgeChunk(std::size_t index, std::span<const graph::ChunkEdge> edges,
                                  std::span<const graph::Node> nodesBySlot) {
  buffer_.clear();
  json::writeEdgeElements(buffer_, edges, nodesBySlot);
  edgeChunks_[index] = takeBuffer();
}

// The encoded chunk as an exact-size message; a chunk of free node slots
// is none.
Message SnapshotRefresher::takeBuffer() {
  encodedBytes_ += buffer_.size();
  if (buffer_.empty()) return nullptr;
  return std::make_shared<const std::string>(buffer_);
}

std::vector<Message> encodeDeltas(graph::Graph& graph, std::string& buffer) {
  const graph::GraphDelta delta = graph.GetAndClearDeltas();
  std::vector<Message> messages;
  for (const json::DeltaPart& part : json::splitDelta(delta)) {
    buffer.clear();
    json::writeDelta(buffer, part);
    messages.push_back(std::make_shared<const std::string>(buffer));
  }
  return messages;
}

}  // namespace hostloom::server
