#include "server/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "graph/graph.hpp"
#include "graph/traffic_history.hpp"
#include "server/connection_acceptor.hpp"
#include "server/graph_encoding.hpp"
#include "server/net.hpp"
#include "server/periodic_task.hpp"
#include "server/server_state.hpp"

namespace hostloom::server {
namespace {

using server::Message;

// Gives null without a web filesystem, which Start treats as fatal.
Message pageOf(const std::optional<WebFS>& webFS) {
  if (!webFS) return nullptr;
  return std::make_shared<const std::string>(webFS->indexHtml);
}

// Copied once: the page loads it from here on every open.
ServedFile chartLibraryOf(const std::optional<WebFS>& webFS) {
  if (!webFS || !webFS->chartLibrary) return {};
  return ServedFile{std::string(webFS->chartLibrary->path),
                    std::make_shared<const std::string>(webFS->chartLibrary->bytes)};
}

}  // namespace

// Two contexts: `io` runs connections and the hub on the I/O threads; `tasks`
// copies and encodes the graph on a thread of its own, so a large graph
// never stalls a connection.
struct Server::Impl {
  Impl(graph::Graph& g, InterfaceSelector interfaces, std::optional<WebFS> webFS,
       ServerPeriods periods, ServerConnections connections, names::NameTable* names,
       ServerHistory history)
      : state(g, std::move(interfaces), pageOf(webFS), periods.selectionWait, connections.deadlines,
              connections.limit, connections.writes, chartLibraryOf(webFS)),
        periods(periods),
        historyFeed(history) {
    state.history = history.history;
    state.peers = PeerAdmission(PeerRule{ownUser(), connections.allowedGroup});
    websocket::Hub::NamesOnJoin namesOnJoin;
    if (names != nullptr) {
      state.names = std::make_unique<NameFeed>(*names);
      namesOnJoin = [feed = state.names.get()] { return feed->wholeUnlessEmpty(); };
    }
    state.hub = std::make_shared<websocket::Hub>(io.get_executor(), state.cache,
                                                 connections.writes.pageBacklogFloor,
                                                 std::move(namesOnJoin));
  }

  ~Impl() {
    // Both contexts are stopped before either join, since the work guards would otherwise keep
    // run() from returning. The selector pool is joined too, as its jobs refer to state, which is
    // destroyed after this body.
    tasks.stop();
    io.stop();
    if (tasksThread.joinable()) tasksThread.join();
    if (ioThread.joinable()) ioThread.join();
    state.selectorPool.join();
  }

  void startTasks() {
    // On this thread before the tasks thread exists, so the refresher is
    // still used by one thread only.
    if (periods.refreshAtStart) refreshCache();
    refresh = std::make_shared<server::PeriodicTask>(tasks.get_executor(), periods.refresh,
                                                     [this] { refreshCache(); });
    delta = std::make_shared<server::PeriodicTask>(tasks.get_executor(), periods.delta,
                                                   [this] { broadcastDeltas(); });
    refresh->start();
    delta->start();
    if (historyFeed.history != nullptr && historyFeed.followWallClock) {
      historyTick = std::make_shared<server::PeriodicTask>(
          tasks.get_executor(), std::chrono::seconds(1), [this] { advanceHistory(); });
      advanceHistory();
      historyTick->start();
    }
    tasksThread = std::thread([this] { tasks.run(); });
    ioThread = std::thread([this] { io.run(); });
  }

  // An unchanged graph leaves the cached snapshot in place. Pages that
  // joined before the first snapshot are told on this thread, before any
  // delta drained after the snapshot's copy is broadcast.
  void refreshCache() {
    if (auto snapshot = refresher.encodeIfChanged(state.graph)) {
      state.cache.install(snapshot);
      state.hub->snapshotInstalled(std::move(snapshot));
    }
  }

  void broadcastDeltas() {
    // Nothing goes out for an idle graph. A drain cut into several messages
    // reaches the hub, and so every page, in the order it was cut. With no
    // page connected the period is drained unformed: a page that joins now
    // starts from the cached snapshot and the deltas after its join, as one
    // that joined just after this broadcast would.
    if (state.hub->clientCount() == 0) {
      state.graph.DropDeltas();
    } else {
      for (Message& message : server::encodeDeltas(state.graph, deltaBuffer)) {
        state.hub->broadcast(std::move(message));
      }
    }
    if (!state.names) return;
    if (Message names = state.names->takeChanges()) state.hub->broadcast(std::move(names));
  }

  // Idle seconds are kept as zeros, and drops are counted in the second
  // they were seen in.
  void advanceHistory() {
    const CaptureStats stats = state.interfaces.stats ? state.interfaces.stats() : CaptureStats{};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    historyFeed.history->advanceTo(std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                                   stats.kernelDrops + stats.interfaceDrops);
  }

  // The reason is stored before io stops, so Start finds it once its run() returns.
  void acceptFailed(std::string error) {
    {
      std::lock_guard lock(mutex);
      failure = std::move(error);
    }
    io.stop();
  }

  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> ioWork{io.get_executor()};
  net::io_context tasks;
  net::executor_work_guard<net::io_context::executor_type> tasksWork{tasks.get_executor()};
  server::ServerState state;
  ServerPeriods periods;
  server::SnapshotRefresher refresher;  // tasks thread only
  std::string deltaBuffer;              // reused by every drain; tasks thread only
  std::shared_ptr<server::PeriodicTask> refresh;
  std::shared_ptr<server::PeriodicTask> delta;
  ServerHistory historyFeed;
  std::shared_ptr<server::PeriodicTask> historyTick;
  std::mutex mutex;  // guards the three members below
  std::shared_ptr<server::ConnectionAcceptor> acceptor;
  bool stopRequested = false;
  std::string failure;
  std::thread tasksThread;
  std::thread ioThread;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Server::~Server() = default;

Result<void> Server::Start(BoundSocket listener) {
  logf("Starting server on http://{} with endpoints...", listener.address());
  if (!impl_->state.page) fatalln("PANIC: Web filesystem not provided to server.");
  logln("Serving embedded web content via FileServer");
  if (!listener.valid()) return failure("listener is not open");
  const bool ipv6 = listener.isIpv6();
  // release() passes the descriptor on, so the listener no longer closes it.
  auto acceptor = std::make_shared<server::ConnectionAcceptor>(
      impl_->io, listener.release(), ipv6, impl_->state,
      [impl = impl_.get()](std::string error) { impl->acceptFailed(std::move(error)); });
  {
    // One lock covers both the check and the publishing of the acceptor, so a concurrent Stop
    // either is seen here or finds an acceptor to stop.
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopRequested) return failure("server stopped");
    impl_->acceptor = acceptor;
  }
  acceptor->start();
  // The caller's thread runs io beside ioThread, so handlers not sharing a strand may run at the
  // same time.
  impl_->io.run();
  std::lock_guard lock(impl_->mutex);
  if (impl_->failure.empty()) return {};
  return failure(impl_->failure);
}

server::Snapshot Server::cachedSnapshot() const {
  return impl_->state.cache.current();
}

std::size_t Server::openConnections() const {
  return impl_->state.connections->connections();
}

std::size_t Server::idleConnections() const {
  return impl_->state.connections->idle();
}

std::size_t Server::heldSnapshotBytes() const {
  return impl_->state.leases->heldBytes();
}

void Server::onQuitRequest(std::function<void()> quit) {
  impl_->state.quit = std::move(quit);
}

void Server::useVendors(const names::MacVendors& vendors) {
  impl_->state.vendors = &vendors;
}

// Before Start this only leaves the flag, which makes a later Start fail with "server stopped";
// once an acceptor is published it is stopped as well.
void Server::Stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopRequested = true;
  if (impl_->acceptor) impl_->acceptor->stop();
}

std::unique_ptr<Server> NewServer(graph::Graph& g, InterfaceSelector interfaces,
                                  std::optional<WebFS> webFS, ServerPeriods periods,
                                  ServerConnections connections, names::NameTable* names,
                                  ServerHistory history) {
  auto impl = std::make_unique<Server::Impl>(g, std::move(interfaces), std::move(webFS), periods,
                                             connections, names, history);
  impl->startTasks();
  return std::make_unique<Server>(std::move(impl));
}

}  // namespace hostloom::server
