#pragma once
// One version of the encoded full snapshot: the chunks of snapshot_chunks.hpp
// as encoded messages, in order, with the texts around the two lists. A chunk
// that did not change since the previous version is the same shared bytes in
// both, so a version costs the chunks that changed and a list of buffers.
// Written as it stands (a buffer sequence), it is the whole snapshot message.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "server/snapshot_cache.hpp"

namespace hostloom::server {

class EncodedSnapshot {
 public:
  // `nodeChunks` and `edgeChunks` are each list's encoded chunks, each
  // element with its comma before it; empty or missing chunks are left out.
  EncodedSnapshot(std::span<const Message> nodeChunks, std::span<const Message> edgeChunks);
  EncodedSnapshot(const EncodedSnapshot&) = delete;
  EncodedSnapshot& operator=(const EncodedSnapshot&) = delete;

  std::size_t size() const { return size_; }
  // Valid as long as this version lives.
  std::span<const boost::asio::const_buffer> buffers() const { return buffers_; }
  // The message as one text, for tests and checks; costs a copy.
  std::string text() const;

 private:
  void addList(std::span<const Message> chunks);
  void add(const char* data, std::size_t size);

  std::vector<Message> chunks_;  // what the buffers point into
  std::vector<boost::asio::const_buffer> buffers_;
  std::size_t size_ = 0;
};

using Snapshot = std::shared_ptr<const EncodedSnapshot>;

}  // namespace hostloom::server
