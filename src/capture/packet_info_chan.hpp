#pragma once
// The bounded queue from the capture loop to the batcher (one sender, one
// receiver). Slots are fixed-size PacketInfo values copied in and out, so
// nothing is allocated per record. A side is woken only when it sleeps and only once
// there is enough for it to do: the receiver when the records it asked for
// are queued, a blocked sender when half the queue is free. So a busy pair
// makes no system call per record.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "common/packet_info.hpp"

namespace hostloom::testing {
class ReceiverWake;
}  // namespace hostloom::testing

namespace hostloom::capture {

class PacketInfoChan {
 public:
  static constexpr std::size_t kCapacity = 1000;
  using Clock = std::chrono::steady_clock;

  explicit PacketInfoChan(std::size_t capacity = kCapacity);
  PacketInfoChan(const PacketInfoChan&) = delete;
  PacketInfoChan& operator=(const PacketInfoChan&) = delete;

  // Waits while the queue is full, then copies `record` into the queue.
  // False, and nothing queued, when the queue is closed.
  // `waited`, when given, gets how long the send waited for room (zero
  // when there was room); the clock is read only when it had to wait.
  bool send(const PacketInfo& record, Clock::duration* waited = nullptr);

  // Queues `records` in order under one hold of the lock (waiting for room
  // as send does, as often as the run needs), so a sender with a burst
  // pays the lock and the receiver's wake-up once per burst, not per
  // record. False when the queue is closed; records not yet queued then
  // are dropped. `waited` as for send, summed over the run's waits.
  bool sendAll(std::span<const PacketInfo> records, Clock::duration* waited = nullptr);

  // Woken only answers a test's wake-up (testing::ReceiverWake).
  enum class Received { Record, Deadline, Woken, Closed };

  // Waits for a record and copies it into `out`. Closed only once the queue
  // is closed and empty.
  Received receive(PacketInfo& out);

  // Takes the first record once `wakeAt` records are queued (or the queue
  // is full), or once `deadline` passes or a test wakes it, with at least
  // one queued; Deadline or Woken when none is.
  Received receiveUntil(PacketInfo& out, Clock::time_point deadline, std::size_t wakeAt = 1);

  // Takes a queued record without waiting; false when none is queued.
  bool tryReceive(PacketInfo& out);

  // Takes queued records into `out` in order, as many as are queued and fit,
  // under one hold of the lock and without waiting; how many it took. A busy
  // receiver so pays the lock once per run of records, not once per record.
  std::size_t tryReceiveSome(std::span<PacketInfo> out);

  // Wakes both sides; later sends fail, receives drain what is left.
  void close();

  std::size_t size() const;
  // Sends asleep on a full queue right now: lets a test know that a sender
  // really waits before it frees room.
  std::size_t sendersWaiting() const;
  std::size_t capacity() const noexcept { return slots_.size(); }

 private:
  // A test's hand-driven ticker ends the batcher's wait through it, where
  // the program's ticker only has its deadline; the program never wakes it.
  friend class testing::ReceiverWake;
  // Makes the current or next receiveUntil return Woken, unless a record is
  // ready.
  void wakeReceiver();

  // Indices stay below twice the capacity, so a subtraction replaces a
  // division on every record.
  std::size_t wrap(std::size_t index) const noexcept {
    return index >= slots_.size() ? index - slots_.size() : index;
  }
  Received takeLocked(PacketInfo& out, std::unique_lock<std::mutex>& lock);
  // Waits while the queue is full and open; how long, when asked (else zero).
  Clock::duration waitForRoom(std::unique_lock<std::mutex>& lock, bool timed);
  // Wakes a receiver that sleeps and now has what it asked for.
  void wakeReceiverIfReady();

  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<PacketInfo> slots_;
  std::size_t head_ = 0;  // next to receive
  std::size_t count_ = 0;
  // Only a side that sleeps is signalled: a busy pair makes no system call.
  std::size_t receiversWaiting_ = 0;
  std::size_t sendersWaiting_ = 0;
  std::size_t receiverWants_ = 1;
  bool woken_ = false;
  bool closed_ = false;
};

}  // namespace hostloom::capture
