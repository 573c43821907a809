#include "capture/packet_info_chan.hpp"

#include <algorithm>

namespace hostloom::capture {

// At least one slot, since with none a send could never find room.
PacketInfoChan::PacketInfoChan(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

bool PacketInfoChan::send(const PacketInfo& record, Clock::duration* waited) {
  std::unique_lock lock(mutex_);
  const Clock::duration waitedHere = waitForRoom(lock, waited != nullptr);
  if (waited) *waited = waitedHere;
  if (closed_) return false;
  slots_[wrap(head_ + count_)] = record;
  ++count_;
  wakeReceiverIfReady();
  return true;
}

bool PacketInfoChan::sendAll(std::span<const PacketInfo> records, Clock::duration* waited) {
  std::unique_lock lock(mutex_);
  Clock::duration waitedHere{};
  while (!records.empty()) {
    waitedHere += waitForRoom(lock, waited != nullptr);
    if (closed_) break;
    // The free room may wrap past the end of the slots: two copies at most.
    const std::size_t room = std::min(records.size(), slots_.size() - count_);
    const std::size_t tail = wrap(head_ + count_);
    const std::size_t first = std::min(room, slots_.size() - tail);
    std::copy_n(records.begin(), first, slots_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(first), room - first, slots_.begin());
    count_ += room;
    records = records.subspan(room);
    wakeReceiverIfReady();
  }
  if (waited) *waited = waitedHere;
  return records.empty();
}

PacketInfoChan::Clock::duration PacketInfoChan::waitForRoom(std::unique_lock<std::mutex>& lock,
                                                            bool timed) {
  if (closed_ || count_ < slots_.size()) return Clock::duration::zero();
  const Clock::time_point began = timed ? Clock::now() : Clock::time_point{};
  ++sendersWaiting_;
  notFull_.wait(lock, [&] { return closed_ || count_ < slots_.size(); });
  --sendersWaiting_;
  return timed ? Clock::now() - began : Clock::duration::zero();
}

void PacketInfoChan::wakeReceiverIfReady() {
  if (receiversWaiting_ > 0 && count_ >= receiverWants_) notEmpty_.notify_one();
}

PacketInfoChan::Received PacketInfoChan::receive(PacketInfo& out) {
  return receiveUntil(out, Clock::time_point::max());
}

PacketInfoChan::Received PacketInfoChan::receiveUntil(PacketInfo& out, Clock::time_point deadline,
                                                      std::size_t wakeAt) {
  std::unique_lock lock(mutex_);
  // A full queue always counts as enough, or both sides would wait.
  receiverWants_ = std::clamp<std::size_t>(wakeAt, 1, slots_.size());
  const auto ready = [&] { return count_ >= receiverWants_ || closed_ || woken_; };
  if (!ready()) {
    ++receiversWaiting_;
    // An endless wait takes the plain form, so the largest time point never enters wait_until's
    // clock arithmetic.
    if (deadline == Clock::time_point::max()) {
      notEmpty_.wait(lock, ready);
    } else {
      notEmpty_.wait_until(lock, deadline, ready);
    }
    --receiversWaiting_;
    // Reached with fewer records than wanted only when the deadline passed. If 100 were wanted and
    // 30 are queued, the first of the 30 is still taken below.
    if (count_ == 0 && !closed_ && !woken_) return Received::Deadline;
  }
  return takeLocked(out, lock);
}

bool PacketInfoChan::tryReceive(PacketInfo& out) {
  std::unique_lock lock(mutex_);
  if (count_ == 0) return false;
  takeLocked(out, lock);
  return true;
}

PacketInfoChan::Received PacketInfoChan::takeLocked(PacketInfo& out,
                                                    std::unique_lock<std::mutex>& lock) {
  if (count_ > 0) {
    out = slots_[head_];
    head_ = wrap(head_ + 1);
    --count_;
    // A blocked sender is woken once half the queue is free, not per record.
    if (sendersWaiting_ > 0 && count_ <= slots_.size() / 2) {
      lock.unlock();
      notFull_.notify_one();
    }
    return Received::Record;
  }
  if (woken_) {
    woken_ = false;
    return Received::Woken;
  }
  return Received::Closed;
}

void PacketInfoChan::wakeReceiver() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  notEmpty_.notify_all();
}

void PacketInfoChan::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
}

std::size_t PacketInfoChan::tryReceiveSome(std::span<PacketInfo> out) {
  std::unique_lock lock(mutex_);
  std::size_t taken = 0;
  // takeLocked lets the lock go when it wakes a blocked sender: the run ends
  // there, and the sender refills while the caller works.
  while (lock.owns_lock() && taken < out.size() && count_ > 0) {
    takeLocked(out[taken], lock);
    ++taken;
  }
  return taken;
}

std::size_t PacketInfoChan::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t PacketInfoChan::sendersWaiting() const {
  std::lock_guard lock(mutex_);
  return sendersWaiting_;
}

}  // namespace hostloom::capture
