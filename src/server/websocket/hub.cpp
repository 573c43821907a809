#include "server/websocket/hub.hpp"

#include <boost/asio/post.hpp>

#include "common/log.hpp"
#include "server/encoded_snapshot.hpp"
#include "server/write_limits.hpp"

namespace hostloom::server::websocket {

Hub::Hub(boost::asio::any_io_executor executor, const SnapshotCache& cache,
         std::size_t pageBacklogFloor, NamesOnJoin namesOnJoin)
    : strand_(boost::asio::make_strand(executor)),
      cache_(cache),
      pageBacklogFloor_(pageBacklogFloor),
      namesOnJoin_(std::move(namesOnJoin)) {}

void Hub::join(std::shared_ptr<HubClient> client) {
  boost::asio::post(strand_, [self = shared_from_this(), client = std::move(client)]() mutable {
    self->add(std::move(client));
  });
}

void Hub::leave(std::shared_ptr<HubClient> client) {
  boost::asio::post(
      strand_, [self = shared_from_this(), client = std::move(client)] { self->remove(client); });
}

void Hub::drop(std::shared_ptr<HubClient> client) {
  boost::asio::post(strand_, [self = shared_from_this(), client = std::move(client)] {
    self->removeQuietly(client);
  });
}

void Hub::broadcast(Message message) {
  boost::asio::post(strand_, [self = shared_from_this(), message = std::move(message)] {
    self->fanOut(message);
  });
}

void Hub::snapshotInstalled(Snapshot snapshot) {
  boost::asio::post(strand_, [self = shared_from_this(), snapshot = std::move(snapshot)] {
    self->releaseWaiting(snapshot);
  });
}

void Hub::add(std::shared_ptr<HubClient> client) {
  auto snapshot = cache_.current();
  auto& joined = snapshot ? clients_ : awaitingSnapshot_;
  const auto& added = *joined.insert(std::move(client)).first;
  countClients();
  logln("New client connected. Total clients:", pages());
  if (snapshot) greet(added, std::move(snapshot));
}

void Hub::greet(const std::shared_ptr<HubClient>& client, Snapshot snapshot) {
  client->offerSnapshot(std::move(snapshot));
  // Read here, on the strand that fans out the name changes: what the table
  // lacks now comes in a later broadcast, which this client is already in.
  if (namesOnJoin_) {
    if (auto names = namesOnJoin_()) client->offerNames(std::move(names));
  }
}

void Hub::releaseWaiting(const Snapshot& snapshot) {
  for (const auto& client : awaitingSnapshot_) {
    greet(client, snapshot);
    clients_.insert(client);
  }
  awaitingSnapshot_.clear();
}

void Hub::remove(const std::shared_ptr<HubClient>& client) {
  if (clients_.erase(client) == 0 && awaitingSnapshot_.erase(client) == 0) return;  // dropped
  countClients();
  client->closeQueue();
  logln("Client disconnected. Total clients:", pages());
}

void Hub::removeQuietly(const std::shared_ptr<HubClient>& client) {
  if (clients_.erase(client) == 0 && awaitingSnapshot_.erase(client) == 0) return;
  countClients();
  client->closeQueue();
}

void Hub::fanOut(const Message& message) {
  // A page further behind than a fresh snapshot would put it is better off
  // reconnecting for one.
  const auto snapshot = cache_.current();
  const std::size_t budget = twoSnapshotsOr(snapshot ? snapshot->size() : 0, pageBacklogFloor_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->offer(message, budget)) {
      ++it;
      continue;
    }
    // A page this far behind is let go quietly; it reconnects for a fresh
    // snapshot.
    (*it)->closeQueue();
    it = clients_.erase(it);
  }
  countClients();
}

}  // namespace hostloom::server::websocket
