#pragma once
// Every frame of an open capture file, read as live capture reads its
// device: through the handle's own reads, to the file's end.
#include <cstddef>
#include <span>

#include "capture/capture_handle.hpp"
#include "common/result.hpp"

namespace hostloom::capture {

// Calls onFrame(frame, header) for every frame left in `file`. A read
// failure ends the walk with libpcap's message; frames before it were
// delivered.
template <typename OnFrame>
Result<void> forEachFrame(CaptureHandle& file, OnFrame&& onFrame) {
  const auto deliver = [&](std::span<const std::byte> frame, const pcap_pkthdr& header) {
    onFrame(frame, header);
  };
  // A file never times out, so nothing needs to interrupt a read.
  const auto never = [] { return false; };
  for (;;) {
    switch (file.next(deliver, never)) {
      case CaptureHandle::Read::Packet:
      case CaptureHandle::Read::Interrupted:
        break;
      case CaptureHandle::Read::EndOfData:
        return {};
      case CaptureHandle::Read::Error:
        return failure(file.lastError());
    }
  }
}

}  // namespace hostloom::capture
