#pragma once
// What the connections of one server share. Built once; every member but the
// cache and the hub is read-only afterwards.
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>
#include <vector>

#include "server/hub.hpp"
#include "server/server.hpp"
#include "server/snapshot_cache.hpp"

namespace hostloom::server {

struct ServerState {
  ServerState(Graph& g, InterfaceSelector selector, std::vector<std::string> interfaces,
              Message indexPage);

  Graph& graph;
  InterfaceSelector select;
  const std::vector<std::string> interfaceNames;
  const Message interfaceList;  // encoded once: the list never changes
  const Message page;           // none when no page was given
  SnapshotCache cache;
  std::shared_ptr<Hub> hub;  // set once the I/O context exists
  // Hand-offs to the capture loop wait here, never on an I/O thread.
  boost::asio::thread_pool selectorPool{1};
};

}  // namespace hostloom::server
