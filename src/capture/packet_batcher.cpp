#include "capture/packet_batcher.hpp"

#include "common/tick_plan.hpp"

namespace hostloom::capture {

PacketBatcher::PacketBatcher(BatchSink sink) : sink_(std::move(sink)) {}

void PacketBatcher::commit() {
  ++size_;
  if (size_ == kBatchSize) handOver();
}

void PacketBatcher::commitSome(std::size_t filled) {
  size_ += filled;
  if (size_ == kBatchSize) handOver();
}

void PacketBatcher::tick() {
  if (size_ > 0) handOver();
}

void PacketBatcher::handOver() {
  sink_(std::span<const PacketInfo>(batch_.data(), size_));
  size_ = 0;
}

PeriodicTicker::PeriodicTicker(Clock::duration period, Clock::time_point start)
    : period_(period), taken_(start) {}

bool PeriodicTicker::take(Clock::time_point now) {
  // Asked before the run rather than after it: a tick is due once its plan
  // would fire by now. Ticks missed while the loop was busy fold into it.
  const TickPlan plan = planNextTick(taken_, period_, now);
  if (plan.fireAt > now) return false;
  taken_ = plan.due;
  return true;
}

void runPacketBatcher(PacketInfoChan& packetInfoChan, PacketBatcher& batcher, BatchTicker& ticker) {
  for (;;) {
    // Sleeps until a batch can be completed or the tick falls due, so a
    // trickle of records costs one wake-up per tick, not one per record.
    const std::size_t missing = kBatchSize - batcher.pending();
    switch (packetInfoChan.receiveUntil(batcher.freeSlot(), ticker.due(), missing)) {
      case PacketInfoChan::Received::Record:
        batcher.commit();
        // What is already queued arrived before the tick is looked at; it is
        // taken a batch's free room at a time.
        while (const std::size_t taken = packetInfoChan.tryReceiveSome(batcher.freeSlots())) {
          batcher.commitSome(taken);
        }
        break;
      case PacketInfoChan::Received::Deadline:
      case PacketInfoChan::Received::Woken:
        break;
      case PacketInfoChan::Received::Closed:
        return;
    }
    if (ticker.take(PacketInfoChan::Clock::now())) batcher.tick();
  }
}

}  // namespace hostloom::capture
