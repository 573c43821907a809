#pragma once
// Immutable bytes that many writers share: one text (a delta, the name
// table, a fixed reply), or a snapshot version in chunks. Either is written
// as a buffer sequence; its owner lives as long as the last copy of this.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <span>
#include <utility>

#include "server/encoded_snapshot.hpp"
#include "server/snapshot_cache.hpp"

namespace hostloom::server {

class SharedMessage {
 public:
  SharedMessage() = default;
  // Implicit: wherever a text is sent, so may a snapshot be.
  SharedMessage(Message text)  // NOLINT(google-explicit-constructor)
      : text_(std::move(text)),
        textBuffer_(text_ ? boost::asio::const_buffer(text_->data(), text_->size())
                          : boost::asio::const_buffer()) {}
  SharedMessage(Snapshot snapshot)  // NOLINT(google-explicit-constructor)
      : snapshot_(std::move(snapshot)) {}

  explicit operator bool() const { return text_ || snapshot_; }
  std::size_t size() const { return snapshot_ ? snapshot_->size() : textBuffer_.size(); }
  // Valid while this object lives, unmoved.
  std::span<const boost::asio::const_buffer> buffers() const {
    if (snapshot_) return snapshot_->buffers();
    if (text_) return {&textBuffer_, 1};
    return {};
  }
  // What these bytes are, whichever copy names them.
  const void* identity() const {
    return snapshot_ ? static_cast<const void*>(snapshot_.get()) : text_.get();
  }

 private:
  Message text_;
  Snapshot snapshot_;
  boost::asio::const_buffer textBuffer_;
};

}  // namespace hostloom::server
