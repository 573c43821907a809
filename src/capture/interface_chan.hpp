#pragma once
// Hands one interface description at a time from a request handler to the
// capture loop. It holds no buffer: a sender returns only once the loop has
// taken its text. How opening it went comes back later, through the report
// the sender gave, so the sender need not wait for the open itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace hostloom::capture {

// Called once on the capture thread when the loop has tried the description:
// success once it captures there (also when it already did), else libpcap's
// message. It must not wait for anything.
using OpenReport = std::function<void(const Result<void>&)>;

// Either a switch to `description`, or, when `filter` is set, a new capture
// filter for every handle from now on (empty text: none). Both go through
// the one channel because both must reach the capture thread between two
// reads. A filter's report says whether libpcap compiled it.
struct InterfaceRequest {
  std::string description;
  OpenReport reportOpened;  // may be empty
  std::optional<std::string> filter = {};
};

class InterfaceChan {
 public:
  enum class Taken { Text, Nothing, Closed };

  // Waits until the receiver took `text`. False when the channel was closed
  // before that; the text is then dropped and `reportOpened` never called.
  bool send(std::string text, OpenReport reportOpened = {});

  // The same for a new capture filter; `reportSet` says how compiling it went.
  bool sendFilter(std::string filter, OpenReport reportSet);

  // Waits for a text. Closed once the channel is closed and nothing is offered.
  Taken receive(InterfaceRequest& out);

  // Takes an offered text without waiting. Cheap enough to call per packet:
  // one atomic load when nothing is offered.
  Taken tryReceive(InterfaceRequest& out);

  // Cheap enough to ask between two reads of the capture handle.
  bool senderWaitingOrClosed() const noexcept {
    return senderWaitingOrClosed_.load(std::memory_order_acquire);
  }

  // Wakes every waiting party; later sends fail at once.
  void close();

 private:
  bool offer(InterfaceRequest request);
  Taken takeLocked(InterfaceRequest& out);
  void updateSenderWaitingOrClosedLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<InterfaceRequest> offered_;
  std::uint64_t offeredCount_ = 0;  // texts put into the slot so far
  std::uint64_t takenCount_ = 0;    // texts the receiver took so far
  bool closed_ = false;
  std::atomic<bool> senderWaitingOrClosed_{false};
};

}  // namespace hostloom::capture
