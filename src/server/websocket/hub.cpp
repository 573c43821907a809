#include "server/websocket/hub.hpp"

#include <boost/asio/post.hpp>

#include "common/log.hpp"

namespace hostloom::server::websocket {

Hub::Hub(boost::asio::any_io_executor executor, const SnapshotCache& cache)
    : strand_(boost::asio::make_strand(executor)), cache_(cache) {}

void Hub::join(std::shared_ptr<HubClient> client) {
  boost::asio::post(strand_, [self = shared_from_this(), client = std::move(client)]() mutable {
    self->add(std::move(client));
  });
}

void Hub::leave(std::shared_ptr<HubClient> client) {
  boost::asio::post(
      strand_, [self = shared_from_this(), client = std::move(client)] { self->remove(client); });
}

void Hub::broadcast(Message message) {
  boost::asio::post(strand_, [self = shared_from_this(), message = std::move(message)] {
    self->fanOut(message);
  });
}

void Hub::add(std::shared_ptr<HubClient> client) {
  const auto& added = *clients_.insert(std::move(client)).first;
  logln("New client connected. Total clients:", clients_.size());
  if (auto snapshot = cache_.current()) added->offer(std::move(snapshot));
}

void Hub::remove(const std::shared_ptr<HubClient>& client) {
  if (clients_.erase(client) == 0) return;  // already dropped
  client->closeQueue();
  logln("Client disconnected. Total clients:", clients_.size());
}

void Hub::fanOut(const Message& message) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->offer(message)) {
      ++it;
      continue;
    }
    // A page this far behind is let go quietly; it reconnects for a fresh
    // snapshot.
    (*it)->closeQueue();
    it = clients_.erase(it);
  }
}

}  // namespace hostloom::server::websocket
