#include "server/server_state.hpp"

namespace hostloom::server {

ServerState::ServerState(graph::Graph& g, InterfaceSelector selector, Message indexPage,
                         std::chrono::milliseconds selectionLimit)
    : graph(g),
      interfaces(std::move(selector)),
      selectionWait(selectionLimit),
      page(std::move(indexPage)) {}

}  // namespace hostloom::server
