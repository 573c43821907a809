#include "server/server.hpp"

namespace hostloom {

struct Server::Impl {};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::string Server::Start(Listener) {
  return "not implemented yet";
}
void Server::Stop() {}

std::unique_ptr<Server> NewServer(Graph&, InterfaceSelector, std::vector<std::string>,
                                  std::optional<WebFS>, ServerPeriods) {
  return std::make_unique<Server>(std::make_unique<Server::Impl>());
}

}  // namespace hostloom
