#pragma once
// Reads host names on a thread of its own, so the capture thread only picks
// out the payloads that may carry them and copies those into a ring: the
// reading, the text and the table stay off the path every frame takes.
// Names reach the sink a few milliseconds after their frame.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "decode/decoded_packet.hpp"
#include "names/name_reader.hpp"
#include "names/name_sink.hpp"
#include "names/payload_ring.hpp"

namespace hostloom::names {

inline constexpr std::size_t kNameRingBytes = std::size_t{1} << 20;

// While payloads keep coming, the reading thread takes them this often
// rather than being woken for each one.
inline constexpr std::chrono::milliseconds kNameReadPeriod{2};

// What the capture thread does with a payload when the reader is so far
// behind that the ring has no room for it.
enum class WhenBehind : std::uint8_t {
  Drop,  // live capture: leave it unread and count it; capture never waits
  Wait,  // a capture file: wait for room, so every name in the file is read
};

class NameHandOff {
 public:
  // Names go to `sink`, which must outlive this, from the reading thread
  // only. The thread starts here.
  NameHandOff(NameSink& sink, WhenBehind whenBehind, std::size_t ringBytes = kNameRingBytes);
  // Reads every payload still queued into the sink, then ends the thread.
  ~NameHandOff();
  NameHandOff(const NameHandOff&) = delete;
  NameHandOff& operator=(const NameHandOff&) = delete;

  // On the capture thread (one thread at a time): queues the payload of
  // `packet`, decoded from `frame`, when it may carry names.
  void observeFrame(const decode::DecodedPacket& packet, std::span<const std::byte> frame) {
    const NamePayload kind = namePayloadOf(packet);
    if (kind != NamePayload::None) handOver(kind, namePayloadBytes(packet, frame));
  }

  // Payloads left unread because there was no room (WhenBehind::Drop).
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  void handOver(NamePayload kind, std::span<const std::byte> payload);
  void waitForRoom();
  void wake();

  // The reading thread.
  void run();
  bool readQueued();
  // False once the thread is to end.
  bool waitForPayloads(bool readSome);

  NameSink& sink_;
  const WhenBehind whenBehind_;
  PayloadRing ring_;
  std::atomic<std::uint64_t> dropped_{0};
  // Set while the reading thread waits with no timeout, so the next payload
  // wakes it; while payloads keep coming it wakes by itself. Looked at for
  // every payload, so kept apart from the lines the reader writes.
  alignas(64) std::atomic<bool> idle_{false};
  alignas(64) std::mutex mutex_;
  std::condition_variable wake_;       // the reading thread waits on it
  std::condition_variable roomFreed_;  // a waiting capture thread waits on it
  bool urged_ = false;                 // guarded by mutex_, as are the two below
  bool writerWaiting_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last, so it starts after everything it uses exists
};

}  // namespace hostloom::names
