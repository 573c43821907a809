#pragma once
// At most a fixed number of connections at once, so a crowd of idle ones
// cannot use up the descriptors a page's own requests need. When the budget
// is full, a connection makes room for a new one, in this order: the one
// idle the longest, then the one whose request has been arriving the
// longest, once that is longer than a request of the owner's takes or such
// requests hold a quarter of the budget. Pages hold at most half the
// budget; a new page past that closes the oldest. A new connection is
// refused only when every other one is busy, or young and few.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace hostloom::server {

inline constexpr std::size_t kDefaultConnectionLimit = 512;

// A connection the budget may close to make room for another.
class EvictableConnection {
 public:
  virtual ~EvictableConnection() = default;
  // Called from any thread: the connection closes itself on its own strand.
  virtual void evict() = 0;
};

// Shared: a connection's slot may outlive the server while the I/O context
// destroys its last handlers.
class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
  struct Ticket;

 public:
  using Clock = std::chrono::steady_clock;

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
    void markIdle(std::weak_ptr<EvictableConnection> connection);
    // A request's first bytes came: once it has been arriving for longer
    // than the head start, the budget may close it.
    void markArriving(std::weak_ptr<EvictableConnection> connection);
    // Answering: never closed by the budget.
    void markBusy();
    // A page: the budget closes the oldest when pages fill their share.
    void markPage(std::weak_ptr<EvictableConnection> connection);

   private:
    friend class ConnectionBudget;
    Slot(std::shared_ptr<ConnectionBudget> budget, std::unique_ptr<Ticket> ticket);
    void release();

    std::shared_ptr<ConnectionBudget> budget_;
    std::unique_ptr<Ticket> ticket_;
  };

  // `headStart`: how long a request may take to arrive before a newcomer may
  // displace it.
  explicit ConnectionBudget(std::size_t limit,
                            std::chrono::milliseconds headStart = std::chrono::seconds(1));
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;
  ~ConnectionBudget();

  // A place for a new connection, made by closing another one when the
  // budget is full; none when no other may be closed.
  std::optional<Slot> admit();

  std::size_t connections() const;
  std::size_t idle() const;
  std::size_t pages() const;
  std::size_t limit() const { return limit_; }
  std::size_t pageShare() const { return limit_ - limit_ / 2; }

 private:
  using Queue = std::list<Ticket*>;

  void giveBack(Ticket& ticket);
  void mark(Ticket& ticket, Queue* queue, std::weak_ptr<EvictableConnection> connection);
  // Takes `ticket` out of the count; the caller closes the connection returned.
  std::weak_ptr<EvictableConnection> evictLocked(Ticket& ticket);
  Ticket* victimLocked(Clock::time_point now);
  // Below this many connections again, a full budget counts as recovered;
  // the gap keeps one closing connection from flipping it back and forth.
  std::size_t recoveryLevel() const { return limit_ - limit_ / 4; }

  const std::size_t limit_;
  const std::chrono::milliseconds headStart_;
  mutable std::mutex mutex_;  // guards everything below and every ticket
  std::size_t count_ = 0;
  Queue idle_;      // longest idle first
  Queue arriving_;  // oldest request first
  Queue pages_;     // oldest page first
  bool exhausted_ = false;
};

}  // namespace hostloom::server
