#include "capture/capture_handle.hpp"

namespace hostloom::capture {

Result<std::unique_ptr<CaptureHandle>> CaptureHandle::open(const std::string& device) {
  const pcapi::LiveSettings settings{.snapshotLength = kSnapshotLength,
                                     .promiscuous = false,
                                     .wakeUpMs = kReadTimeoutMs,
                                     .handOverMs = kHandOverMs,
                                     .bufferBytes = kRingBytes};
  Result<pcapi::Handle> opened = pcapi::openLive(device, settings);
  if (!opened) return failure(opened.error());
  if (const Result<void> prepared = pcapi::prepareTimedReads(opened->get()); !prepared) {
    return failure(prepared.error());
  }
  return std::make_unique<CaptureHandle>(std::move(*opened));
}

Result<std::unique_ptr<CaptureHandle>> CaptureHandle::openFile(const std::string& path) {
  Result<pcapi::OfflineFile> opened = pcapi::openOffline(path, kFileBufferBytes);
  if (!opened) return failure(opened.error());
  return std::make_unique<CaptureHandle>(std::move(*opened));
}

CaptureHandle::CaptureHandle(pcapi::Handle handle)
    : handle_(std::move(handle)), linkType_(pcapi::datalink(handle_.get())) {}

// The members are declared in this order: the link type is asked of handle_ once it is filled, and
// on destruction the stdio buffer goes last.
CaptureHandle::CaptureHandle(pcapi::OfflineFile file)
    : fileBuffer_(std::move(file.buffer)),
      handle_(std::move(file.handle)),
      linkType_(pcapi::datalink(handle_.get())) {}

Result<void> CaptureHandle::setFilter(const std::string& expression) {
  std::lock_guard readLock(readLock_);
  // Checked under the lock: close frees the handle and sets closed_ while holding it, so an open
  // handle stays open until this call returns.
  if (closed()) return failure("the capture handle is closed");
  return pcapi::setFilter(handle_.get(), expression);
}

Result<pcapi::DropCounts> CaptureHandle::dropCounts() {
  std::lock_guard readLock(readLock_);
  if (closed()) return failure("the capture handle is closed");
  return pcapi::dropCounts(handle_.get());
}

Result<void> CaptureHandle::checkFilter(const std::string& expression) {
  std::lock_guard readLock(readLock_);
  if (closed()) return failure("the capture handle is closed");
  return pcapi::checkFilter(handle_.get(), expression);
}

Result<void> CaptureHandle::installFilter(const pcapi::FilterProgram& program) {
  std::lock_guard readLock(readLock_);
  if (closed()) return failure("the capture handle is closed");
  return pcapi::installFilter(handle_.get(), program);
}

void CaptureHandle::close() {
  std::lock_guard closeLock(closeLock_);
  if (closed()) return;
  // Set before waiting for readLock_: a reader on an idle link holds that lock until it sees the
  // flag.
  stop_.store(true, std::memory_order_release);
  std::lock_guard readLock(readLock_);
  handle_.reset();
  // Set only after the handle is freed, so a second closer, held at closeLock_, returns once the
  // work is done.
  closed_.store(true, std::memory_order_release);
}

}  // namespace hostloom::capture
