#include "server/connection_budget.hpp"

#include <algorithm>
#include <utility>

#include "common/log.hpp"

namespace hostloom::server {

// What the budget knows of one connection; read and written under its mutex.
struct ConnectionBudget::Ticket {
  std::weak_ptr<EvictableConnection> connection;  // set while in a queue
  Queue* queue = nullptr;                         // the one it waits in, if any
  Queue::iterator place;
  Clock::time_point since;  // when it joined that queue
  bool evicted = false;     // already closed for another one and no longer counted
};

ConnectionBudget::Slot::Slot(std::shared_ptr<ConnectionBudget> budget,
                             std::unique_ptr<Ticket> ticket)
    : budget_(std::move(budget)), ticket_(std::move(ticket)) {}

ConnectionBudget::Slot::Slot() = default;
ConnectionBudget::Slot::Slot(Slot&& other) noexcept = default;

ConnectionBudget::Slot& ConnectionBudget::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first; overwriting ticket_ alone would free a ticket the
    // budget still counts and may still list.
    release();
    budget_ = std::move(other.budget_);
    ticket_ = std::move(other.ticket_);
  }
  return *this;
}

ConnectionBudget::Slot::~Slot() {
  release();
}

void ConnectionBudget::Slot::markIdle(std::weak_ptr<EvictableConnection> connection) {
  if (ticket_) budget_->mark(*ticket_, &budget_->idle_, std::move(connection));
}

void ConnectionBudget::Slot::markArriving(std::weak_ptr<EvictableConnection> connection) {
  if (ticket_) budget_->mark(*ticket_, &budget_->arriving_, std::move(connection));
}

void ConnectionBudget::Slot::markBusy() {
  if (ticket_) budget_->mark(*ticket_, nullptr, {});
}

void ConnectionBudget::Slot::markPage(std::weak_ptr<EvictableConnection> connection) {
  if (ticket_) budget_->mark(*ticket_, &budget_->pages_, std::move(connection));
}

void ConnectionBudget::Slot::release() {
  if (ticket_) budget_->giveBack(*ticket_);
  ticket_.reset();
  budget_.reset();
}

ConnectionBudget::ConnectionBudget(std::size_t limit, std::chrono::milliseconds headStart)
    : limit_(limit), headStart_(headStart) {}

ConnectionBudget::~ConnectionBudget() = default;

std::optional<ConnectionBudget::Slot> ConnectionBudget::admit() {
  std::weak_ptr<EvictableConnection> victim;
  bool justExhausted = false;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (count_ >= limit_) {
      justExhausted = !std::exchange(exhausted_, true);
      if (Ticket* oldest = victimLocked(Clock::now())) {
        victim = evictLocked(*oldest);
      } else {
        refused = true;
      }
    }
    if (!refused) ++count_;
  }
  if (justExhausted) logf("Connection limit reached ({} connections): closing idle ones", limit_);
  if (auto connection = victim.lock()) connection->evict();
  if (refused) return std::nullopt;
  return Slot(shared_from_this(), std::make_unique<Ticket>());
}

ConnectionBudget::Ticket* ConnectionBudget::victimLocked(Clock::time_point now) {
  if (!idle_.empty()) return idle_.front();
  if (arriving_.empty()) return nullptr;
  // A crowd of requests that never end, renewed faster than the head start,
  // would otherwise keep every place young: a crowd that large loses its
  // oldest whatever its age, and a request of a script or page, done within
  // milliseconds, is never the oldest of it.
  if (now - arriving_.front()->since >= headStart_ ||
      arriving_.size() >= std::max<std::size_t>(limit_ / 4, 2)) {
    return arriving_.front();
  }
  return nullptr;
}

std::weak_ptr<EvictableConnection> ConnectionBudget::evictLocked(Ticket& ticket) {
  ticket.queue->erase(ticket.place);
  ticket.queue = nullptr;
  ticket.evicted = true;
  --count_;
  return std::exchange(ticket.connection, {});
}

std::size_t ConnectionBudget::connections() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ConnectionBudget::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t ConnectionBudget::pages() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

void ConnectionBudget::giveBack(Ticket& ticket) {
  bool recovered = false;
  {
    std::lock_guard lock(mutex_);
    if (ticket.queue != nullptr) ticket.queue->erase(ticket.place);
    ticket.queue = nullptr;
    if (ticket.evicted) return;
    --count_;
    recovered = exhausted_ && count_ < recoveryLevel();
    if (recovered) exhausted_ = false;
  }
  if (recovered) logln("Connection limit recovered");
}

void ConnectionBudget::mark(Ticket& ticket, Queue* queue,
                            std::weak_ptr<EvictableConnection> connection) {
  std::weak_ptr<EvictableConnection> displacedPage;
  {
    std::lock_guard lock(mutex_);
    if (ticket.evicted || ticket.queue == queue) return;
    if (ticket.queue != nullptr) ticket.queue->erase(ticket.place);
    ticket.queue = queue;
    ticket.connection = std::move(connection);
    if (queue == nullptr) return;
    ticket.since = Clock::now();
    ticket.place = queue->insert(queue->end(), &ticket);
    if (queue == &pages_ && pages_.size() > pageShare()) {
      displacedPage = evictLocked(*pages_.front());
    }
  }
  if (auto page = displacedPage.lock()) page->evict();
}

}  // namespace hostloom::server
