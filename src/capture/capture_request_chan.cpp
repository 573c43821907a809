#include "capture/capture_request_chan.hpp"

#include <utility>

namespace hostloom::capture {

bool CaptureRequestChan::send(CaptureRequest request, CaptureReply reply) {
  std::unique_lock lock(mutex_);
  // Senders queue for the one slot; each waits for its own request to be
  // taken.
  changed_.wait(lock, [&] { return closed_ || !offered_; });
  if (closed_) return false;
  offered_ = SentRequest{std::move(request), std::move(reply)};
  const std::uint64_t ticket = ++offeredCount_;
  updateSenderWaitingOrClosedLocked();
  changed_.notify_all();
  changed_.wait(lock, [&] { return closed_ || takenCount_ >= ticket; });
  return takenCount_ >= ticket;
}

CaptureRequestChan::Taken CaptureRequestChan::receive(SentRequest& out) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || offered_; });
  return takeLocked(out);
}

CaptureRequestChan::Taken CaptureRequestChan::tryReceive(SentRequest& out) {
  if (!senderWaitingOrClosed()) return Taken::Nothing;
  std::lock_guard lock(mutex_);
  return takeLocked(out);
}

void CaptureRequestChan::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  offered_.reset();
  updateSenderWaitingOrClosedLocked();
  changed_.notify_all();
}

CaptureRequestChan::Taken CaptureRequestChan::takeLocked(SentRequest& out) {
  if (offered_) {
    out = std::move(*offered_);
    offered_.reset();
    ++takenCount_;
    updateSenderWaitingOrClosedLocked();
    changed_.notify_all();
    return Taken::Request;
  }
  return closed_ ? Taken::Closed : Taken::Nothing;
}

void CaptureRequestChan::updateSenderWaitingOrClosedLocked() {
  senderWaitingOrClosed_.store(closed_ || offered_.has_value(), std::memory_order_release);
}

}  // namespace hostloom::capture
