#pragma once
// Hands one interface description at a time from a request handler to the
// capture loop. It holds no buffer: a sender returns only once the loop has
// taken its text, so a request is answered after the switch has begun.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace hostloom::capture {

class InterfaceChan {
 public:
  enum class Taken { Text, Nothing, Closed };

  // Waits until the receiver took `text`. False when the channel was closed
  // before that; the text is then dropped.
  bool send(std::string text);

  // Waits for a text. Closed once the channel is closed and nothing is offered.
  Taken receive(std::string& out);

  // Takes an offered text without waiting. Cheap enough to call per packet:
  // one atomic load when nothing is offered.
  Taken tryReceive(std::string& out);

  // Cheap enough to ask between two reads of the capture handle.
  bool senderWaitingOrClosed() const noexcept {
    return senderWaitingOrClosed_.load(std::memory_order_acquire);
  }

  // Wakes every waiting party; later sends fail at once.
  void close();

 private:
  Taken takeLocked(std::string& out);
  void updateSenderWaitingOrClosedLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> offered_;
  std::uint64_t offeredCount_ = 0;  // texts put into the slot so far
  std::uint64_t takenCount_ = 0;    // texts the receiver took so far
  bool closed_ = false;
  std::atomic<bool> senderWaitingOrClosed_{false};
};

}  // namespace hostloom::capture
