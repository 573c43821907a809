#include "server/server_state.hpp"

#include "server/json/message_writer.hpp"

namespace hostloom::server {
namespace {

Message encodeInterfaceList(const std::vector<std::string>& names) {
  std::string out;
  json::writeInterfaceList(out, names);
  return std::make_shared<const std::string>(std::move(out));
}

}  // namespace

ServerState::ServerState(graph::Graph& g, InterfaceSelector selector,
                         std::vector<std::string> interfaces, Message indexPage)
    : graph(g),
      select(std::move(selector)),
      interfaceNames(std::move(interfaces)),
      interfaceList(encodeInterfaceList(interfaceNames)),
      page(std::move(indexPage)) {}

}  // namespace hostloom::server
