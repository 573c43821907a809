#pragma once
// The capture's counters since it started on its current interface. One
// thread, the capture loop, writes them, with relaxed atomic stores and no
// read-modify-write, so counting a frame costs about what an increment
// does; any thread may read a snapshot. A snapshot taken while the capture
// restarts may mix old and new figures, which the once-a-second reader of
// the figures never minds.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/ignore_reason.hpp"
#include "common/capture_stats.hpp"

namespace hostloom::capture {

class CaptureCounters {
 public:
  using Clock = std::chrono::steady_clock;

  // The capture thread's side.

  // A capture started on `device`: every figure starts again from 0.
  void start(const std::string& device, Clock::time_point now);
  // Nothing is captured any more; the figures stay until the next start.
  void stop();

  void frameRead() noexcept { bump(framesRead_); }
  void recordQueued() noexcept { bump(recordsQueued_); }
  void recordsQueued(std::uint64_t records) noexcept { add(recordsQueued_, records); }
  void ignored(IgnoreReason reason) noexcept { bump(ignored_[static_cast<std::size_t>(reason)]); }
  void queueWaited(Clock::duration waited) noexcept;
  // libpcap's running totals, which wrap at 2^32; kept here as 64-bit sums.
  void dropsCounted(std::uint32_t kernel, std::uint32_t interface) noexcept;
  // The name reader's drops since this capture started.
  void namesDropped(std::uint64_t dropped) noexcept {
    namesDropped_.store(dropped, std::memory_order_relaxed);
  }
  // Closes the current second once it is over; called at least every few
  // tens of milliseconds while capturing.
  void tick(Clock::time_point now) noexcept;

  // Any thread.
  CaptureStats snapshot(Clock::time_point now) const;

 private:
  static void bump(std::atomic<std::uint64_t>& counter) noexcept { add(counter, 1); }
  static void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
  }
  static constexpr std::size_t kReasons = 5;

  mutable std::mutex deviceLock_;
  std::string device_;  // guarded by deviceLock_

  std::atomic<std::uint64_t> framesRead_{0};
  std::atomic<std::uint64_t> recordsQueued_{0};
  std::atomic<std::uint64_t> queueWaits_{0};
  std::atomic<std::uint64_t> queueWaitNs_{0};
  std::atomic<std::uint64_t> kernelDrops_{0};
  std::atomic<std::uint64_t> interfaceDrops_{0};
  std::atomic<std::uint64_t> namesDropped_{0};
  std::array<std::atomic<std::uint64_t>, kReasons> ignored_{};
  // The last whole second: its frames, and when it ended.
  std::atomic<std::uint64_t> lastSecondFrames_{0};
  std::atomic<Clock::rep> lastSecondEnd_{0};

  // The capture thread's own.
  std::uint32_t kernelSeen_ = 0;
  std::uint32_t interfaceSeen_ = 0;
  Clock::time_point secondStart_{};
  std::uint64_t framesAtSecondStart_ = 0;
};

}  // namespace hostloom::capture
