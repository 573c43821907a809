#pragma once
// The set of connected pages and the fan-out of each delta to them. The set
// lives on the hub's strand: joining, leaving and broadcasting are posted
// there, so no lock guards it; a client that is not in the set leaves as a
// no-op.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <unordered_set>

#include "server/snapshot_cache.hpp"

namespace hostloom::server::websocket {

// At most this many messages wait in one client's queue; a client with a full
// queue is dropped.
inline constexpr std::size_t kSendQueueCapacity = 256;

// What the hub needs of a connected page. Both calls come on the hub's strand.
class HubClient {
 public:
  virtual ~HubClient() = default;
  // Queues without waiting; false when the queue is full.
  virtual bool offer(Message message) = 0;
  // Lets the client write what is queued, then a close message.
  virtual void closeQueue() = 0;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  Hub(boost::asio::any_io_executor executor, const SnapshotCache& cache);

  // Adds the client, then queues the cached snapshot (up to one refresh
  // old), so every delta broadcast from now on reaches it after the
  // snapshot. Deltas broadcast before it joined are not replayed.
  void join(std::shared_ptr<HubClient> client);
  void leave(std::shared_ptr<HubClient> client);
  // The same bytes go to every client.
  void broadcast(Message message);

 private:
  void add(std::shared_ptr<HubClient> client);
  void remove(const std::shared_ptr<HubClient>& client);
  void fanOut(const Message& message);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  const SnapshotCache& cache_;
  std::unordered_set<std::shared_ptr<HubClient>> clients_;
};

}  // namespace hostloom::server::websocket
