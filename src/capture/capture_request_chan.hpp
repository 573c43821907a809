#pragma once
// Hands one capture request at a time from a request handler to the capture
// loop. It holds no buffer: a sender returns only once the loop has taken its
// request. How the request ended comes back later, through the reply the
// sender gave, so the sender need not wait for an open or a compile itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/capture_request.hpp"

namespace hostloom::capture {

// A request as the loop takes it. The loop calls `reply` once on the capture
// thread when it has tried the request: done once it captures on the
// interface (also when it already did) or the filter is in force, else
// libpcap's message.
struct SentRequest {
  CaptureRequest request;
  CaptureReply reply;  // may be empty
};

// Switches and filter changes go through the one channel because both must
// reach the capture thread between two reads.
class CaptureRequestChan {
 public:
  enum class Taken { Request, Nothing, Closed };

  // Waits until the receiver took `request`. False when the channel was
  // closed before that; the request is then dropped and `reply` never called.
  bool send(CaptureRequest request, CaptureReply reply = {});

  // Waits for a request. Closed once the channel is closed and nothing is
  // offered.
  Taken receive(SentRequest& out);

  // Takes an offered request without waiting. Cheap enough to call per
  // packet: one atomic load when nothing is offered.
  Taken tryReceive(SentRequest& out);

  // Cheap enough to ask between two reads of the capture handle.
  bool senderWaitingOrClosed() const noexcept {
    return senderWaitingOrClosed_.load(std::memory_order_acquire);
  }

  // Wakes every waiting party; later sends fail at once.
  void close();

 private:
  Taken takeLocked(SentRequest& out);
  void updateSenderWaitingOrClosedLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SentRequest> offered_;
  std::uint64_t offeredCount_ = 0;  // requests put into the slot so far
  std::uint64_t takenCount_ = 0;    // requests the receiver took so far
  bool closed_ = false;
  std::atomic<bool> senderWaitingOrClosed_{false};
};

}  // namespace hostloom::capture
