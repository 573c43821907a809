#pragma once
// A rate policy for beast::basic_stream that limits nothing and notes when
// bytes last went out. A WebSocket message or an HTTP answer is written by
// Beast in many socket writes; this is the one place that sees each of them,
// so a write can be judged by its progress rather than by its length. A socket write
// only completes once much of the kernel's buffer is free, which a slow
// reader may take long to free, so the kernel's own queue counts too: when
// it moved, the peer is reading.
//
// Why not the stream's own expiry: it is a deadline, not a stall watch. It
// must be set before a socket write starts and cannot see the kernel's queue
// move while that write waits for room; basic_stream also applies it to a
// pending read, and websocket::stream's timeout settings only watch reads and
// handshakes. A page's read is always pending and may be idle for ever; only
// writes that stop moving are cut.
#include <boost/beast/core/rate_policy.hpp>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>

namespace hostloom::server {

class WriteProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a write's clock: it has made no progress yet, and none was due.
  void restart(std::optional<std::size_t> kernelQueue) {
    lastWrite_ = Clock::now();
    kernelQueue_ = kernelQueue;
  }
  // A kernel queue other than the last one seen is progress.
  void noteKernelQueue(std::optional<std::size_t> kernelQueue) {
    if (kernelQueue && kernelQueue != kernelQueue_) lastWrite_ = Clock::now();
    kernelQueue_ = kernelQueue;
  }
  Clock::time_point lastWrite() const { return lastWrite_; }

 private:
  friend class boost::beast::rate_policy_access;

  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  std::size_t available_read_bytes() const { return kUnlimited; }
  std::size_t available_write_bytes() const { return kUnlimited; }
  void transfer_read_bytes(std::size_t) const {}
  void transfer_write_bytes(std::size_t bytes) {
    if (bytes > 0) lastWrite_ = Clock::now();
  }
  void on_timer() {}

  Clock::time_point lastWrite_ = Clock::now();
  std::optional<std::size_t> kernelQueue_;
};

// Looks at a write's progress once its stall may have passed: none when it
// has not moved for `stall`, or else when to look again.
inline std::optional<WriteProgress::Clock::time_point> nextStallCheck(
    WriteProgress& progress, std::optional<std::size_t> kernelQueue,
    std::chrono::milliseconds stall) {
  progress.noteKernelQueue(kernelQueue);
  const auto due = progress.lastWrite() + stall;
  if (WriteProgress::Clock::now() >= due) return std::nullopt;
  return due;
}

}  // namespace hostloom::server
