/*
 * A hand-off through one slot, guarded by a mutex and a single condition variable that senders and
 * receiver share. A sender fills the slot and sleeps until its ticket is covered by the count of
 * taken requests; the receiver empties the slot and raises that count. An atomic flag mirrors the
 * slot and the closed state, so polling needs no lock.
 */
#include "capture/interface_chan.hpp"

namespace hostloom::capture {

bool InterfaceChan::send(std::string text, OpenReport reportOpened) {
  return offer(InterfaceRequest{std::move(text), std::move(reportOpened), std::nullopt});
}

bool InterfaceChan::sendFilter(std::string filter, OpenReport reportSet) {
  return offer(InterfaceRequest{{}, std::move(reportSet), std::move(filter)});
}

bool InterfaceChan::offer(InterfaceRequest request) {
  std::unique_lock lock(mutex_);
  // Senders queue for the one slot; each waits for its own text to be taken.
  changed_.wait(lock, [&] { return closed_ || !offered_; });
  if (closed_) return false;
  offered_ = std::move(request);
  // Requests are taken in the order they were offered, so ticket 3 is done once takenCount_
  // reaches 3, even if another sender has refilled the slot by then.
  const std::uint64_t ticket = ++offeredCount_;
  updateSenderWaitingOrClosedLocked();
  changed_.notify_all();
  changed_.wait(lock, [&] { return closed_ || takenCount_ >= ticket; });
  // Decided by the ticket, not by closed_: a request taken just before the close still counts as
  // delivered.
  return takenCount_ >= ticket;
}

InterfaceChan::Taken InterfaceChan::receive(InterfaceRequest& out) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || offered_; });
  return takeLocked(out);
}

InterfaceChan::Taken InterfaceChan::tryReceive(InterfaceRequest& out) {
  if (!senderWaitingOrClosed()) return Taken::Nothing;
  std::lock_guard lock(mutex_);
  return takeLocked(out);
}

void InterfaceChan::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // An untaken request is withdrawn without raising takenCount_, so its sender wakes and returns
  // false.
  offered_.reset();
  updateSenderWaitingOrClosedLocked();
  changed_.notify_all();
}

InterfaceChan::Taken InterfaceChan::takeLocked(InterfaceRequest& out) {
  if (offered_) {
    out = std::move(*offered_);
    offered_.reset();
    ++takenCount_;
    updateSenderWaitingOrClosedLocked();
    changed_.notify_all();
    return Taken::Text;
  }
  return closed_ ? Taken::Closed : Taken::Nothing;
}

void InterfaceChan::updateSenderWaitingOrClosedLocked() {
  senderWaitingOrClosed_.store(closed_ || offered_.has_value(), std::memory_order_release);
}

}  // namespace hostloom::capture
