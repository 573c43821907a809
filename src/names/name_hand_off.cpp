#include "names/name_hand_off.hpp"

namespace hostloom::names {

NameHandOff::NameHandOff(NameSink& sink, WhenBehind whenBehind, std::size_t ringBytes)
    : sink_(sink), whenBehind_(whenBehind), ring_(ringBytes), thread_([this] { run(); }) {}

NameHandOff::~NameHandOff() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void NameHandOff::handOver(NamePayload kind, std::span<const std::byte> payload) {
  while (!ring_.tryPush(kind, payload)) {
    if (whenBehind_ == WhenBehind::Drop || payload.size() > PayloadRing::kLargestPayload) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    waitForRoom();
  }
  // The push is ordered before this load, and the reader's setting of the
  // flag before its look at the ring: one of the two sees the other.
  if (idle_.load()) wake();
}

void NameHandOff::waitForRoom() {
  std::unique_lock lock(mutex_);
  writerWaiting_ = true;
  urged_ = true;
  wake_.notify_one();
  roomFreed_.wait(lock, [this] { return !writerWaiting_; });
}

void NameHandOff::wake() {
  {
    const std::lock_guard lock(mutex_);
    urged_ = true;
  }
  wake_.notify_one();
}

void NameHandOff::run() {
  bool readSome = false;
  do {
    readSome = readQueued();
  } while (waitForPayloads(readSome));
  // Whatever the capture thread handed over before it let go of this.
  readQueued();
}

bool NameHandOff::readQueued() {
  return ring_.drain([this](NamePayload kind, std::span<const std::byte> payload) {
    readNamePayload(kind, payload, sink_);
  }) != 0;
}

bool NameHandOff::waitForPayloads(bool readSome) {
  std::unique_lock lock(mutex_);
  if (writerWaiting_) {
    // Room was freed since the writer found none, or soon will be: it tries again.
    writerWaiting_ = false;
    roomFreed_.notify_one();
  }
  if (readSome) {
    wake_.wait_for(lock, kNameReadPeriod, [this] { return urged_ || stopping_; });
  } else {
    idle_.store(true);
    wake_.wait(lock, [this] { return urged_ || stopping_ || !ring_.empty(); });
    idle_.store(false);
  }
  urged_ = false;
  return !stopping_;
}

}  // namespace hostloom::names
