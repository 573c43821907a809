/*
 * Counts admitted connections and keeps the idle ones in a list, which admit() takes from the
 * front when the limit is reached. A session's Slot reaches the budget through its Ticket. An
 * evicted session keeps its Slot until it ends, so the ticket's evicted flag stops it from being
 * counted out twice. Logging and closing happen after the mutex is unlocked.
 */
#include "server/connection_budget.hpp"

#include <utility>

#include "common/log.hpp"

namespace hostloom::server {

// What the budget knows of one connection; read and written under its mutex.
struct ConnectionBudget::Ticket {
  std::weak_ptr<IdleConnection> connection;  // set while idle
  // List iterators survive changes elsewhere in the list, so a ticket can leave from any position
  // without a search.
  std::optional<std::list<Ticket*>::iterator> idlePlace;
  bool evicted = false;  // already closed for another one and no longer counted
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

void ConnectionBudget::Slot::markIdle(std::weak_ptr<IdleConnection> connection) {
  if (ticket_) budget_->markIdle(*ticket_, std::move(connection));
}

void ConnectionBudget::Slot::markBusy() {
  if (ticket_) budget_->markBusy(*ticket_);
}

void ConnectionBudget::Slot::release() {
  if (ticket_) budget_->giveBack(*ticket_);
  ticket_.reset();
  budget_.reset();
}

ConnectionBudget::ConnectionBudget(std::size_t limit) : limit_(limit) {}

ConnectionBudget::~ConnectionBudget() = default;

std::optional<ConnectionBudget::Slot> ConnectionBudget::admit() {
  std::weak_ptr<IdleConnection> victim;
  bool justExhausted = false;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (count_ >= limit_) {
      justExhausted = !std::exchange(exhausted_, true);
      if (idle_.empty()) {
        refused = true;
      } else {
        Ticket& oldest = *idle_.front();
        idle_.pop_front();
        oldest.idlePlace.reset();
        oldest.evicted = true;
        victim = std::exchange(oldest.connection, {});
        // The victim is counted out here and the newcomer in below: with a limit of 512 the count
        // goes 512, 511, 512.
        --count_;
      }
    }
    if (!refused) ++count_;
  }
  if (justExhausted) logf("Connection limit reached ({} connections): closing idle ones", limit_);
  // Needs the mutex unlocked: this may drop the last reference to the connection, and its Slot's
  // destructor locks the same mutex.
  if (auto connection = victim.lock()) connection->closeIdle();
  if (refused) return std::nullopt;
  return Slot(shared_from_this(), std::make_unique<Ticket>());
}

std::size_t ConnectionBudget::connections() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ConnectionBudget::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void ConnectionBudget::giveBack(Ticket& ticket) {
  bool recovered = false;
  {
    std::lock_guard lock(mutex_);
    // The list holds raw pointers, so the ticket must leave it before release() destroys it.
    if (ticket.idlePlace) idle_.erase(*ticket.idlePlace);
    if (ticket.evicted) return;
    --count_;
    // With a limit of 512 the recovery level is 384, so the flag clears when the count falls to
    // 383.
    recovered = exhausted_ && count_ < recoveryLevel();
    if (recovered) exhausted_ = false;
  }
  if (recovered) logln("Connection limit recovered");
}

void ConnectionBudget::markIdle(Ticket& ticket, std::weak_ptr<IdleConnection> connection) {
  std::lock_guard lock(mutex_);
  // An evicted ticket must not be listed again, or it could be evicted and counted out a second
  // time.
  if (ticket.evicted || ticket.idlePlace) return;
  ticket.connection = std::move(connection);
  ticket.idlePlace = idle_.insert(idle_.end(), &ticket);
}

void ConnectionBudget::markBusy(Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket.idlePlace) return;
  idle_.erase(*ticket.idlePlace);
  ticket.idlePlace.reset();
  ticket.connection.reset();
}

}  // namespace hostloom::server
