#pragma once
// The live server: snapshot cache, delta broadcast, WebSocket hub and HTTP
// routes on one loopback listener.
//
//   Graph --(1 s)--> snapshot cache --> /graph, new /ws clients
//        \-(200 ms)-> delta, encoded once --> hub --> every session
//
// Which thread runs each part, and the strands and locks between them:
// docs/architecture.md.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/bound_socket.hpp"
#include "server/connection_budget.hpp"
#include "server/connection_deadlines.hpp"
#include "server/encoded_snapshot.hpp"
#include "server/interface_selector.hpp"
#include "server/web_fs.hpp"
#include "server/write_limits.hpp"

namespace hostloom::graph {
class Graph;
class TrafficHistory;
}  // namespace hostloom::graph

namespace hostloom::names {
class NameTable;
class MacVendors;
}  // namespace hostloom::names

namespace hostloom::server {

struct ServerPeriods {
  std::chrono::milliseconds refresh{1000};  // full snapshot re-encode, if changed
  std::chrono::milliseconds delta{200};     // journal drain and broadcast
  // The longest an interface switch request waits for the capture side's
  // outcome before it is answered as still opening.
  std::chrono::milliseconds selectionWait{5000};
  // Encode the first snapshot in NewServer, before any connection is
  // accepted, instead of a refresh period later: for a graph that is whole
  // before serving (a capture file read through), so no page meets an
  // empty cache.
  bool refreshAtStart = false;
};

struct ServerConnections {
  ConnectionDeadlines deadlines{};
  std::size_t limit = kDefaultConnectionLimit;  // open at once, HTTP and WebSocket
  WriteLimits writes{};                         // what unfinished writes may hold
  // Besides this process's user and root, the members of this group are served.
  std::optional<std::uint32_t> allowedGroup;
};

// The history /history answers from. For live capture the server moves it
// on once a second by the wall clock, with the capture's drops; a capture
// file's history follows the file's own time and is left to its reading.
struct ServerHistory {
  graph::TrafficHistory* history = nullptr;  // must outlive the server
  bool followWallClock = false;
};

class Server {
 public:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Serves on `listener` on the calling thread (and one more I/O thread)
  // until accepting fails or Stop is called; the failure says why serving
  // ended. Ends the process when no page was given.
  Result<void> Start(BoundSocket listener);

  // The full snapshot /graph and a joining page get; none before the first
  // refresh. For tests and tools.
  Snapshot cachedSnapshot() const;

  // Connections open now, HTTP and WebSocket, and how many of them wait for
  // a request; for tests and tools.
  std::size_t openConnections() const;
  std::size_t idleConnections() const;
  // Bytes of the snapshot versions that unfinished writes hold, counted once
  // per version; for tests and tools.
  std::size_t heldSnapshotBytes() const;

  // Makes a running Start return; for tests and tools.
  void Stop();

  // What POST /quit calls once its answer is written, on an I/O thread;
  // without it /quit is refused. Set before Start.
  void onQuitRequest(std::function<void()> quit);

  // The MAC vendors /vendors and GraphML exports name (it must outlive the
  // server). Set before Start.
  void useVendors(const names::MacVendors& vendors);

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the hub and the refresh and delta tasks; serving begins with Start.
// The host names in `names`, when given (it must outlive the server), go to
// /names and to every page, with the deltas' period.
std::unique_ptr<Server> NewServer(graph::Graph& g, InterfaceSelector interfaces,
                                  std::optional<WebFS> webFS, ServerPeriods periods = {},
                                  ServerConnections connections = {},
                                  names::NameTable* names = nullptr, ServerHistory history = {});

}  // namespace hostloom::server
