#pragma once
// One live libpcap handle that one thread reads while any thread may close
// it. Close sets a stop flag and then takes the read lock, so it waits for
// the read in progress and never frees the handle under a reader: at most one
// 10 ms wait, plus the hand-over of a frame already read, which waits while
// the packet queue is full. Closing twice is harmless.
//
// Reads come back at least once per read timeout, also on an idle interface
// (pcapi::prepareTimedReads), so the reader always sees the stop flag.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "capture/pcap_api.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

class CaptureHandle {
 public:
  static constexpr int kSnapshotLength = 1024;
  static constexpr int kReadTimeoutMs = 10;

  struct Opened {
    std::unique_ptr<CaptureHandle> handle;  // null on failure
    std::string error;
  };
  // Opens `device` live: 1024-byte snapshots, not promiscuous, 10 ms reads.
  static Opened open(const std::string& device);

  explicit CaptureHandle(pcapi::Handle handle);
  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  ~CaptureHandle() { close(); }

  // Asked once, when the handle was opened.
  decode::LinkType linkType() const noexcept { return linkType_; }

  enum class Read { Packet, EndOfData, Error, Interrupted };

  // Waits for the next frame and passes its captured bytes to `onFrame`,
  // which runs under the read lock: the bytes are libpcap's and die with the
  // next read. Timeouts are not reported: between 10 ms waits the
  // wait ends only when `interrupted()` says so or the handle is closed
  // (EndOfData). Error leaves the message in lastError().
  template <typename OnFrame, typename Interrupted>
  Read next(OnFrame&& onFrame, Interrupted&& interrupted);

  void close();
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  const std::string& lastError() const noexcept { return lastError_; }

 private:
  std::mutex closeLock_;
  std::mutex readLock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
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
      std::forward<OnFrame>(onFrame)(
          std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), header->caplen));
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
