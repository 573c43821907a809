#pragma once
// The set of connected pages and the fan-out of each delta to them. The set
// lives on the hub's strand: joining, leaving and broadcasting are posted
// there, so no lock guards it; a client that is not in the set leaves as a
// no-op.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>

#include "server/snapshot_cache.hpp"

namespace hostloom::server::websocket {

// At most this many messages wait in one client's queue; a client with a full
// queue is dropped. So is one whose unsent bytes would pass its byte budget.
inline constexpr std::size_t kSendQueueCapacity = 256;

// What the hub needs of a connected page. Every call comes on the hub's
// strand.
class HubClient {
 public:
  virtual ~HubClient() = default;
  // Queues a delta without waiting; false when the queue is full, or when
  // the client already holds unsent bytes and this one would take them past
  // `byteBudget`.
  virtual bool offer(Message message, std::size_t byteBudget) = 0;
  // Queues the snapshot a joining client starts from; its queue is empty.
  virtual void offerSnapshot(Snapshot snapshot) = 0;
  // Queues the whole name table right behind that snapshot.
  virtual void offerNames(Message names) = 0;
  // Lets the client write what is queued, then a close message.
  virtual void closeQueue() = 0;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // The whole name table a joining page gets, or none.
  using NamesOnJoin = std::function<Message()>;

  // A page may hold twice the current snapshot in unsent bytes, and never
  // less than `pageBacklogFloor`.
  Hub(boost::asio::any_io_executor executor, const SnapshotCache& cache,
      std::size_t pageBacklogFloor, NamesOnJoin namesOnJoin = {});

  // Adds the client, then queues the cached snapshot (up to one refresh
  // old) and the name table, so every delta broadcast from now on reaches
  // it after them. Deltas broadcast before it joined are not replayed.
  // Before the first snapshot exists the client waits for it: deltas would
  // name hosts it never learnt, so it gets none until `snapshotInstalled`.
  void join(std::shared_ptr<HubClient> client);
  // A snapshot was installed in the cache; called from the thread that
  // also broadcasts the deltas, after it installed the snapshot and before
  // it broadcasts any delta drained after the snapshot's copy. Waiting
  // clients start from it.
  void snapshotInstalled(Snapshot snapshot);
  void leave(std::shared_ptr<HubClient> client);
  // Lets a client go the way a full queue does: without a line in the log.
  void drop(std::shared_ptr<HubClient> client);
  // The same bytes go to every client.
  void broadcast(Message message);

  // Pages in the set as of the strand's last join or leave, readable from
  // any thread: a delta broadcast while there are none reaches no one, so
  // it need not be formed.
  std::size_t clientCount() const noexcept { return clientCount_.load(std::memory_order_acquire); }

 private:
  void add(std::shared_ptr<HubClient> client);
  void remove(const std::shared_ptr<HubClient>& client);
  void removeQuietly(const std::shared_ptr<HubClient>& client);
  void fanOut(const Message& message);
  void greet(const std::shared_ptr<HubClient>& client, Snapshot snapshot);
  void releaseWaiting(const Snapshot& snapshot);
  std::size_t pages() const noexcept { return clients_.size() + awaitingSnapshot_.size(); }
  void countClients() noexcept { clientCount_.store(pages(), std::memory_order_release); }

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  const SnapshotCache& cache_;
  const std::size_t pageBacklogFloor_;
  const NamesOnJoin namesOnJoin_;
  std::unordered_set<std::shared_ptr<HubClient>> clients_;
  // Joined before the first snapshot; they get no delta until it comes.
  std::unordered_set<std::shared_ptr<HubClient>> awaitingSnapshot_;
  std::atomic<std::size_t> clientCount_{0};
};

}  // namespace hostloom::server::websocket
