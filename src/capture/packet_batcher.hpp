#pragma once
// Gathers records from the capture loop and hands them to the graph in
// batches, so the graph's lock is taken once per batch of up to 100, while a
// record waits at most one 100 ms tick in a partial batch.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "capture/packet_info_chan.hpp"
#include "common/packet_info.hpp"

namespace hostloom::capture {

inline constexpr std::size_t kBatchSize = 100;
inline constexpr std::chrono::milliseconds kBatchPeriod{100};

// Receives each batch synchronously; must not keep the span.
using BatchSink = std::function<void(std::span<const PacketInfo>)>;

class PacketBatcher {
 public:
  explicit PacketBatcher(BatchSink sink);

  // The slot the next record goes into; fill it (for instance straight
  // from the queue), then call commit.
  PacketInfo& freeSlot() noexcept { return batch_[size_]; }
  // Counts the filled slot; hands the batch over once it holds 100.
  void commit();

  // Every slot still free in the batch (never none), to fill in one go; then
  // commitSome with how many were filled, from the first.
  std::span<PacketInfo> freeSlots() noexcept {
    return std::span<PacketInfo>(batch_).subspan(size_);
  }
  // Counts `filled` slots (at most freeSlots().size()); hands the batch over
  // once it holds 100.
  void commitSome(std::size_t filled);

  // Hands over what is pending; an empty batch is never handed over.
  void tick();

  std::size_t pending() const noexcept { return size_; }

 private:
  void handOver();

  BatchSink sink_;
  // Storage for one batch, kept for the life of the batcher and refilled.
  std::array<PacketInfo, kBatchSize> batch_;
  std::size_t size_ = 0;
};

// The batcher's timer, as seen by its loop. Holds at most one undelivered
// tick: ticks that fall due while the loop is busy are not made up.
class BatchTicker {
 public:
  using Clock = PacketInfoChan::Clock;
  virtual ~BatchTicker() = default;
  // When the next tick falls due; the loop waits for records until then.
  virtual Clock::time_point due() = 0;
  // Whether a tick is due at `now`; taking it arms the next one.
  virtual bool take(Clock::time_point now) = 0;
};

// Ticks every `period` counted from its construction, never reset, on the
// schedule of planNextTick.
class PeriodicTicker final : public BatchTicker {
 public:
  explicit PeriodicTicker(Clock::duration period = kBatchPeriod,
                          Clock::time_point start = Clock::now());
  Clock::time_point due() override { return taken_ + period_; }
  bool take(Clock::time_point now) override;

 private:
  Clock::duration period_;
  Clock::time_point taken_;  // the grid point of the last tick taken; at first the start
};

// Runs until the queue is closed (in the program: never).
void runPacketBatcher(PacketInfoChan& packetInfoChan, PacketBatcher& batcher, BatchTicker& ticker);

}  // namespace hostloom::capture
