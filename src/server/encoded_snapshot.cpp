#include "server/encoded_snapshot.hpp"

#include "server/json/message_writer.hpp"

namespace hostloom::server {

EncodedSnapshot::EncodedSnapshot(std::span<const Message> nodeChunks,
                                 std::span<const Message> edgeChunks) {
  chunks_.reserve(nodeChunks.size() + edgeChunks.size());
  buffers_.reserve(nodeChunks.size() + edgeChunks.size() + 3);
  add(json::kSnapshotHead.data(), json::kSnapshotHead.size());
  addList(nodeChunks);
  add(json::kSnapshotMiddle.data(), json::kSnapshotMiddle.size());
  addList(edgeChunks);
  add(json::kSnapshotTail.data(), json::kSnapshotTail.size());
}

std::string EncodedSnapshot::text() const {
  std::string joined;
  joined.reserve(size_);
  for (const auto& buffer : buffers_) {
    joined.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  return joined;
}

void EncodedSnapshot::addList(std::span<const Message> chunks) {
  bool first = true;
  for (const Message& chunk : chunks) {
    if (!chunk || chunk->empty()) continue;
    // The list's first element goes without the comma before it.
    const std::size_t skip = first ? 1 : 0;
    first = false;
    add(chunk->data() + skip, chunk->size() - skip);
    chunks_.push_back(chunk);
  }
}

void EncodedSnapshot::add(const char* data, std::size_t size) {
  buffers_.emplace_back(data, size);
  size_ += size;
}

}  // namespace hostloom::server
