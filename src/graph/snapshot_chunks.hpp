#pragma once
// The snapshot as fixed chunks of nodes and edges. The mirror the snapshot is
// copied from keeps its nodes by slot and its edges in one dense list, and
// stamps a chunk whenever something in it changes; a reader that remembers
// the stamp it last read is handed only the chunks changed since. So a
// refresh of a large graph with few changes re-encodes a few chunks, not the
// whole graph.
//
// Chunk k of the nodes holds node slots [k * kSnapshotChunkNodes, ...), free
// slots included (their ID is empty); chunk k of the edges holds dense
// positions [k * kSnapshotChunkEdges, ...). Read in order, the chunks list
// every node and edge exactly as Graph::CopySnapshot does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/transport_protocol.hpp"
#include "graph/graph_types.hpp"

namespace hostloom::graph {

// Small enough that a thousand scattered changes a second touch a few
// percent of a million edges' chunks, large enough that the chunks of a
// million edges are a few ten thousand buffers.
inline constexpr std::size_t kSnapshotChunkNodes = 64;
inline constexpr std::size_t kSnapshotChunkEdges = 64;

// An edge as the mirror holds it: its ends are node slots, indices into the
// node slots handed alongside.
struct ChunkEdge {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::uint16_t dstPort = 0;
  TransportProtocol protocol = TransportProtocol::TCP;
  // Its conversation (service_role.hpp), in what would be padding.
  bool serverIsSource = false;
  std::uint16_t servicePort = 0;
  std::int64_t count = 0;
  std::uint64_t bytes = 0;
  WallClock::time_point firstSeen{};
  WallClock::time_point lastSeen{};
};

// Receives the chunks changed since a stamp, under the graph's drain lock:
// it must not call back into the graph.
class SnapshotChunkSink {
 public:
  SnapshotChunkSink() = default;
  SnapshotChunkSink(const SnapshotChunkSink&) = delete;
  SnapshotChunkSink& operator=(const SnapshotChunkSink&) = delete;

  // How many chunks of each the state shown has; any chunk the sink holds at
  // or past these counts is gone. Called first.
  virtual void resize(std::size_t nodeChunks, std::size_t edgeChunks) = 0;
  // The node slots of chunk `index`.
  virtual void nodeChunk(std::size_t index, std::span<const Node> slots) = 0;
  // The edges of chunk `index`; `nodesBySlot` is every node slot.
  virtual void edgeChunk(std::size_t index, std::span<const ChunkEdge> edges,
                         std::span<const Node> nodesBySlot) = 0;

 protected:
  ~SnapshotChunkSink() = default;
};

// What a chunk write showed: the change count of the state written, and the
// stamp to pass next time for the chunks changed after it.
struct ChunkWrite {
  std::uint64_t changes = 0;
  std::uint64_t stamp = 0;
};

}  // namespace hostloom::graph
