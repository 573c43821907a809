#include "capture/capture_handle.hpp"

namespace hostloom::capture {

CaptureHandle::Opened CaptureHandle::open(const std::string& device) {
  pcapi::OpenResult opened =
      pcapi::openLive(device, kSnapshotLength, /*promiscuous=*/false, kReadTimeoutMs);
  if (!opened.handle) return {nullptr, std::move(opened.error)};
  std::string error;
  if (!pcapi::prepareTimedReads(opened.handle.get(), error)) return {nullptr, std::move(error)};
  return {std::make_unique<CaptureHandle>(std::move(opened.handle)), {}};
}

CaptureHandle::CaptureHandle(pcapi::Handle handle)
    : handle_(std::move(handle)), linkType_(pcapi::datalink(handle_.get())) {}

void CaptureHandle::close() {
  std::lock_guard closeLock(closeLock_);
  if (closed()) return;
  stop_.store(true, std::memory_order_release);
  std::lock_guard readLock(readLock_);
  handle_.reset();
  closed_.store(true, std::memory_order_release);
}

}  // namespace hostloom::capture
