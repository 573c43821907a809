#pragma once
// At most a fixed number of connections at once, so a crowd of idle ones
// cannot use up the descriptors a page's own requests need. When the budget
// is full, the connection idle the longest makes room; a new one is refused
// only when every connection is busy.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace hostloom::server {

inline constexpr std::size_t kDefaultConnectionLimit = 512;

// A connection the budget may close while it waits for a request.
class IdleConnection {
 public:
  virtual ~IdleConnection() = default;
  // Called from any thread: the connection closes itself on its own strand.
  virtual void closeIdle() = 0;
};

// Shared: a connection's slot may outlive the server while the I/O context
// destroys its last handlers.
class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
  struct Ticket;

 public:
  // One admitted connection's place; given back when destroyed. Used on its
  // connection's strand only.
  class Slot {
   public:
    Slot();
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // Waiting for the first byte of a request: the budget may close it. A
    // slot the budget already took back stays taken.
    void markIdle(std::weak_ptr<IdleConnection> connection);
    void markBusy();

   private:
    friend class ConnectionBudget;
    Slot(std::shared_ptr<ConnectionBudget> budget, std::unique_ptr<Ticket> ticket);
    void release();

    std::shared_ptr<ConnectionBudget> budget_;
    std::unique_ptr<Ticket> ticket_;
  };

  explicit ConnectionBudget(std::size_t limit);
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;
  ~ConnectionBudget();

  // A place for a new connection; when the budget is full the connection
  // idle the longest is closed for it. None when every connection is busy.
  std::optional<Slot> admit();

  std::size_t connections() const;
  std::size_t idle() const;
  std::size_t limit() const { return limit_; }

 private:
  void giveBack(Ticket& ticket);
  void markIdle(Ticket& ticket, std::weak_ptr<IdleConnection> connection);
  void markBusy(Ticket& ticket);
  // Below this many connections again, a full budget counts as recovered;
  // the gap keeps one closing connection from flipping it back and forth.
  std::size_t recoveryLevel() const { return limit_ - limit_ / 4; }

  const std::size_t limit_;
  mutable std::mutex mutex_;  // guards everything below and every ticket
  std::size_t count_ = 0;
  std::list<Ticket*> idle_;  // longest idle first
  bool exhausted_ = false;
};

}  // namespace hostloom::server
