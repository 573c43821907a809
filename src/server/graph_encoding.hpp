#pragma once
// One refresh and one delta drain: the graph is copied (or drained) under its
// own locks, encoded outside its main lock into a reused buffer, and leaves
// as exact-size immutable messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph/snapshot_chunks.hpp"
#include "server/encoded_snapshot.hpp"
#include "server/snapshot_cache.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::server {

// The whole snapshot as one text, encoded afresh from a copy of the graph.
Message encodeSnapshot(graph::Graph& graph, std::string& buffer);

// The refresh task's encoder. It keeps every chunk of the snapshot encoded
// and re-encodes only the chunks that changed since its last version, so a
// refresh costs what changed, not the size of the graph; an idle graph is not
// even looked at. The chunks are encoded under the graph's drain lock, which
// the fold of packets never takes.
class SnapshotRefresher final : private graph::SnapshotChunkSink {
 public:
  // None when the graph has not changed since the last version this made.
  Snapshot encodeIfChanged(graph::Graph& graph);

  // The bytes the last call encoded afresh.
  std::size_t encodedBytes() const { return encodedBytes_; }

 private:
  void resize(std::size_t nodeChunks, std::size_t edgeChunks) override;
  void nodeChunk(std::size_t index, std::span<const graph::Node> slots) override;
  void edgeChunk(std::size_t index, std::span<const graph::ChunkEdge> edges,
                 std::span<const graph::Node> nodesBySlot) override;
  Message takeBuffer();

  std::string buffer_;
  std::vector<Message> nodeChunks_;  // none for a chunk with no node
  std::vector<Message> edgeChunks_;
  std::uint64_t stamp_ = 0;  // of the chunks encoded so far; 0 before the first
  std::size_t encodedBytes_ = 0;
  std::optional<std::uint64_t> encodedChanges_;  // none before the first encoding
};

// One drain as the delta messages to send, in this order: one message, or
// for a very large drain (json::kMaxDeltaEntries) several that the page
// applies one after the other. None when nothing changed since the last
// drain.
std::vector<Message> encodeDeltas(graph::Graph& graph, std::string& buffer);

}  // namespace hostloom::server
