#include "capture/capture_counters.hpp"

#include <cmath>

namespace hostloom::capture {
namespace {

constexpr std::chrono::seconds kSecond{1};

}  // namespace

void CaptureCounters::start(const std::string& device, Clock::time_point now) {
  for (auto* counter : {&framesRead_, &recordsQueued_, &queueWaits_, &queueWaitNs_, &kernelDrops_,
                        &interfaceDrops_, &namesDropped_, &lastSecondFrames_}) {
    counter->store(0, std::memory_order_relaxed);
  }
  for (auto& counter : ignored_) counter.store(0, std::memory_order_relaxed);
  kernelSeen_ = 0;
  interfaceSeen_ = 0;
  secondStart_ = now;
  framesAtSecondStart_ = 0;
  lastSecondEnd_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::lock_guard lock(deviceLock_);
  device_ = device;
}

void CaptureCounters::stop() {
  // Without this, snapshot could go on showing the last rate for up to two seconds after the
  // capture ended.
  lastSecondFrames_.store(0, std::memory_order_relaxed);
  std::lock_guard lock(deviceLock_);
  device_.clear();
}

void CaptureCounters::queueWaited(Clock::duration waited) noexcept {
  bump(queueWaits_);
  add(queueWaitNs_, static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()));
}

// Adds what was dropped since the last call: with 4294967290 seen before and 5 now, the 32-bit
// difference is 11. The seen values must therefore be updated on each call.
void CaptureCounters::dropsCounted(std::uint32_t kernel, std::uint32_t interface) noexcept {
  // Unsigned differences stay right across libpcap's wrap.
  add(kernelDrops_, static_cast<std::uint32_t>(kernel - kernelSeen_));
  add(interfaceDrops_, static_cast<std::uint32_t>(interface - interfaceSeen_));
  kernelSeen_ = kernel;
  interfaceSeen_ = interface;
}

void CaptureCounters::tick(Clock::time_point now) noexcept {
  const Clock::duration elapsed = now - secondStart_;
  if (elapsed < kSecond) return;
  const std::uint64_t frames = framesRead_.load(std::memory_order_relaxed);
  // A tick a little late stretches the second; the count is scaled back to
  // one second, and a second with no tick at all counts as quiet.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // 1000 frames in 1.25 s give 800. From 2 s on the figure is 0, though those frames still count
  // in framesRead_.
  const std::uint64_t inSecond =
      elapsed < 2 * kSecond ? static_cast<std::uint64_t>(std::llround(
                                  static_cast<double>(frames - framesAtSecondStart_) / seconds))
                            : 0;
  lastSecondFrames_.store(inSecond, std::memory_order_relaxed);
  lastSecondEnd_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  // The next second starts at this tick, so a late tick neither shortens it nor counts a frame
  // twice.
  secondStart_ = now;
  framesAtSecondStart_ = frames;
}

CaptureStats CaptureCounters::snapshot(Clock::time_point now) const {
  CaptureStats stats;
  {
    std::lock_guard lock(deviceLock_);
    stats.interface = device_;
  }
  stats.framesRead = framesRead_.load(std::memory_order_relaxed);
  stats.recordsQueued = recordsQueued_.load(std::memory_order_relaxed);
  stats.queueWaits = queueWaits_.load(std::memory_order_relaxed);
  stats.queueWaitMs = queueWaitNs_.load(std::memory_order_relaxed) / 1'000'000;
  stats.kernelDrops = kernelDrops_.load(std::memory_order_relaxed);
  stats.interfaceDrops = interfaceDrops_.load(std::memory_order_relaxed);
  stats.namesDropped = namesDropped_.load(std::memory_order_relaxed);
  for (std::size_t reason = 0; reason < kReasons; ++reason) {
    countOf(stats.ignored, static_cast<IgnoreReason>(reason)) =
        ignored_[reason].load(std::memory_order_relaxed);
  }
  // A capture thread that has not closed a second for two is not reading:
  // it waits on a full queue, or nothing is captured.
  const Clock::time_point secondEnd{
      Clock::duration(lastSecondEnd_.load(std::memory_order_relaxed))};
  stats.packetsPerSecond =
      now - secondEnd < 2 * kSecond ? lastSecondFrames_.load(std::memory_order_relaxed) : 0;
  return stats;
}

}  // namespace hostloom::capture
