#pragma once
// One libpcap handle, live or over a capture file, that one thread reads
// while any thread may close it. Close sets a stop flag and then takes the
// read lock, so it waits for the read in progress and never frees the handle
// under a reader: at most one 10 ms wait, plus the hand-over of a frame
// already read, which waits while the packet queue is full. Closing twice is
// harmless.
//
// Reads come back at least once per read timeout, also on an idle interface
// (pcapi::prepareTimedReads), so the reader always sees the stop flag.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "capture/pcap_api.hpp"
#include "common/result.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

class CaptureHandle {
 public:
  static constexpr int kSnapshotLength = 1024;
  static constexpr int kReadTimeoutMs = 10;
  // The kernel ring, which carries a reader held up for a while (a stalled
  // batcher, a paused process, a busy machine) without losing frames.
  static constexpr int kRingBytes = 32 << 20;
  // How old a ring block may get before the kernel hands it over; our reads
  // still wake every kReadTimeoutMs. A block goes when full or this old and
  // takes its whole slot of the ring either way, so blocks handed over every
  // 10 ms, mostly empty, cap what the ring holds at (blocks x 10 ms).
  // Measured with a stopped reader (bench/capture_ring, 106-byte frames): at
  // 100,000 frames/s libpcap's 2 MiB default lost 83,000 of 140,000 frames
  // around a 600 ms stop, 32 MiB none; 32 MiB held 1.0 s of a longer stop
  // with 10 ms blocks, 1.3 s with 50 ms; at 25,000/s 1.0 s with 10 ms
  // blocks, all of a 2.5 s stop with 50 ms. The price: a frame of a quiet
  // link reaches the graph up to 50 ms later.
  static constexpr int kHandOverMs = 50;

  // libpcap reads a file 4 KiB at a time; a large stdio buffer makes reading
  // cost far less than decoding.
  static constexpr std::size_t kFileBufferBytes = 1 << 20;

  // Opens `device` live: 1024-byte snapshots, not promiscuous, 10 ms reads,
  // a kRingBytes kernel buffer.
  // A failure carries libpcap's message.
  static Result<std::unique_ptr<CaptureHandle>> open(const std::string& device);

  // Opens a capture file (pcap or pcapng) read through a kFileBufferBytes
  // stdio buffer; its frames come through the same next() as live ones, and
  // it ends in EndOfData. A failure's message starts with the path.
  static Result<std::unique_ptr<CaptureHandle>> openFile(const std::string& path);

  explicit CaptureHandle(pcapi::Handle handle);
  explicit CaptureHandle(pcapi::OfflineFile file);
  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  ~CaptureHandle() { close(); }

  // Asked once, when the handle was opened.
  decode::LinkType linkType() const noexcept { return linkType_; }

  // Installs a libpcap filter expression. Frames already buffered when it is
  // installed are filtered too. A failure carries libpcap's message and
  // leaves the handle capturing everything.
  Result<void> setFilter(const std::string& expression);

  // Compiles an expression for this handle's link type without installing
  // it. Only the reading thread may call it, between two reads.
  Result<void> checkFilter(const std::string& expression);
  // Installs a program compiled for this handle's link type.
  Result<void> installFilter(const pcapi::FilterProgram& program);

  enum class Read { Packet, EndOfData, Error, Interrupted };

  // Waits for the next frame and passes its captured bytes to `onFrame`,
  // which runs under the read lock: the bytes are libpcap's and die with the
  // next read. An `onFrame` that also takes a `const pcap_pkthdr&` gets the
  // frame's header (its capture time) too. Timeouts are not reported: between 10 ms waits the
  // wait ends only when `interrupted()` says so or the handle is closed
  // (EndOfData). Error leaves the message in lastError().
  template <typename OnFrame, typename Interrupted>
  Read next(OnFrame&& onFrame, Interrupted&& interrupted);

  // libpcap's drop counts since the handle was opened. Only the reading
  // thread may ask, between two reads.
  Result<pcapi::DropCounts> dropCounts();

  void close();
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  const std::string& lastError() const noexcept { return lastError_; }

 private:
  std::mutex closeLock_;
  std::mutex readLock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::unique_ptr<char[]> fileBuffer_;  // a file's stdio buffer: outlives handle_
  pcapi::Handle handle_;
  decode::LinkType linkType_ = 0;
  std::string lastError_;
};

template <typename OnFrame, typename Interrupted>
CaptureHandle::Read CaptureHandle::next(OnFrame&& onFrame, Interrupted&& interrupted) {
  if (closed()) return Read::EndOfData;
  std::lock_guard readLock(readLock_);
  while (!stop_.load(std::memory_order_acquire)) {
    const pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    const int result = pcapi::nextEx(handle_.get(), &header, &data);
    if (result >= 1) {
      const std::span<const std::byte> frame(reinterpret_cast<const std::byte*>(data),
                                             header->caplen);
      if constexpr (std::is_invocable_v<OnFrame&, std::span<const std::byte>, const pcap_pkthdr&>) {
        std::forward<OnFrame>(onFrame)(frame, *header);
      } else {
        std::forward<OnFrame>(onFrame)(frame);
      }
      return Read::Packet;
    }
    if (result == 0) {
      if (interrupted()) return Read::Interrupted;
      pcapi::waitForFrames(handle_.get(), kReadTimeoutMs);
      continue;
    }
    if (result == pcapi::kNoMoreFrames) return Read::EndOfData;
    lastError_ = pcapi::lastError(handle_.get());
    return Read::Error;
  }
  return Read::EndOfData;
}

}  // namespace hostloom::capture
