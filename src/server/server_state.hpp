#pragma once
// What the connections of one server share. Built once; every member but the
// cache and the hub is read-only afterwards.
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "names/mac_vendors.hpp"
#include "server/connection_budget.hpp"
#include "server/connection_deadlines.hpp"
#include "server/interface_selector.hpp"
#include "server/name_feed.hpp"
#include "server/peer_admission.hpp"
#include "server/snapshot_cache.hpp"
#include "server/snapshot_leases.hpp"
#include "server/websocket/hub.hpp"
#include "server/write_limits.hpp"

namespace hostloom::graph {
class Graph;
class TrafficHistory;
}  // namespace hostloom::graph

namespace hostloom::server {

// A file served besides the page; an empty path serves nothing.
struct ServedFile {
  std::string path;
  Message body;
};

struct ServerState {
  ServerState(graph::Graph& g, InterfaceSelector selector, Message indexPage,
              std::chrono::milliseconds selectionLimit, ConnectionDeadlines deadlines = {},
              std::size_t connectionLimit = kDefaultConnectionLimit, WriteLimits writeLimits = {},
              ServedFile chartLibrary = {});

  graph::Graph& graph;
  InterfaceSelector interfaces;
  // How long a switch request waits for the capture side's outcome before
  // it is answered as still opening.
  const std::chrono::milliseconds selectionWait;
  const Message page;             // none when no page was given
  const ServedFile chartLibrary;  // the page's, when this server serves it
  SnapshotCache cache;
  std::shared_ptr<websocket::Hub> hub;  // set once the I/O context exists
  const ConnectionDeadlines deadlines;
  const std::shared_ptr<ConnectionBudget> connections;
  // Who may connect; asked on the acceptor's strand only.
  PeerAdmission peers;
  const WriteLimits writeLimits;
  // Shared with the leases of writes still running when the state goes.
  const std::shared_ptr<SnapshotLeases> leases;
  // The whole name tables joining pages still wait for, budgeted the same way.
  const std::shared_ptr<SnapshotLeases> nameLeases;
  // None when no name table was given: /names then answers an empty object.
  std::unique_ptr<NameFeed> names;
  // The vendors of MAC prefixes, for /vendors and GraphML; none: no vendors.
  // Set before serving starts.
  const names::MacVendors* vendors = nullptr;
  // Asks the program to end, as a stop signal does; none: /quit is refused.
  // Set before serving starts.
  std::function<void()> quit;
  // What the capture did second by second; none: /history answers no seconds.
  graph::TrafficHistory* history = nullptr;
  // Hand-offs to the capture loop wait here, never on an I/O thread.
  boost::asio::thread_pool selectorPool{1};
};

}  // namespace hostloom::server
