#include "app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/browser_opener.hpp"
#include "app/embed.hpp"
#include "app/graph_feed.hpp"
#include "app/interface_switch.hpp"
#include "app/log_file.hpp"
#include "app/platform.hpp"
#include "app/privileges.hpp"
#include "capture/capture_filter.hpp"
#include "capture/capture_loop.hpp"
#include "capture/interface_chan.hpp"
#include "capture/interface_names.hpp"
#include "capture/packet_batcher.hpp"
#include "capture/packet_info_chan.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "graph/graph.hpp"
#include "server/bound_socket.hpp"
#include "server/server.hpp"

namespace hostloom::app {
namespace {

// Every start-up step that can fail ends the process the same way: one
// fatal entry, "what: reason".
void orEnd(const Result<void>& result, std::string_view what) {
  if (!result) fatalf("{}: {}", what, result.error());
}

template <typename T>
T orEnd(Result<T> result, std::string_view what) {
  if (!result) fatalf("{}: {}", what, result.error());
  return std::move(*result);
}

std::vector<std::string> listInterfaces() {
  std::vector<std::string> names =
      orEnd(capture::getInterfaceNames(), "Failed to get network interfaces");
  if (names.empty()) fatalln("No network interfaces with addresses found.");
  return names;
}

// The page's own connections are not traffic to show.
capture::CaptureFilter ownTrafficLeftOut(const server::BoundSocket& listener) {
  return capture::CaptureFilter{{}, capture::OwnEndpoint{listener.host(), listener.port()}};
}

// Descriptors the process needs besides its connections: standard streams,
// log file, listener, capture handles, the I/O contexts' own, a started
// browser's pipes, and connections being closed for newer ones.
constexpr std::uint64_t kDescriptorReserve = 64;
constexpr std::size_t kFewestConnections = 8;

// As many connections as the descriptor limit leaves room for, up to the
// server's own limit; past it, new connections displace idle ones rather
// than fail to be accepted.
server::ServerConnections connectionBudget(std::optional<std::uint64_t> descriptorLimit) {
  server::ServerConnections connections;
  if (!descriptorLimit) return connections;
  const std::uint64_t room =
      *descriptorLimit > kDescriptorReserve ? *descriptorLimit - kDescriptorReserve : 0;
  connections.limit = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(room, kFewestConnections, connections.limit));
  return connections;
}

// Before any thread starts: capabilities are per thread, and every later
// thread inherits the reduced ones.
void giveUpStartupRights() {
  orEnd(platform::keepOnlyCaptureRights(), "Failed to drop privileges");
}

// Tasks started here are never stopped and the objects they use live on this
// frame, so the process must end without unwinding it.
[[noreturn]] void endProcess(int status) {
  std::_Exit(status);
}

}  // namespace

void runHostloom(const CommandLine& line) {
  platform::holdStopRequests();  // before any thread starts, so all inherit it
  orEnd(findLogFile(), "error opening file");
  const server::ServerConnections connections = connectionBudget(platform::raiseDescriptorLimit());
  const std::vector<std::string> interfaceNames = listInterfaces();
  server::BoundSocket listener = orEnd(server::BoundSocket::open(), "Failed to listen on a port");
  giveUpStartupRights();
  const std::unique_ptr<graph::Graph> g = graph::NewGraph(line.limits);
  capture::InterfaceChan interfaceChan;
  capture::PacketInfoChan packetInfoChan;
  capture::CaptureCounters counters;
  std::thread([&packetInfoChan, &graph = *g] { runPacketBatcher(packetInfoChan, graph); }).detach();
  const server::WebFS webAssets = orEnd(GetWebFS(), "PANIC: Could not load embedded web assets");
  const std::unique_ptr<server::Server> s = server::NewServer(
      *g, captureInterfaceSelector(interfaceChan, counters), webAssets, {}, connections);
  const std::string url = fmt::format("http://{}", listener.address());
  logf("--- Server starting on {} ---", url);
  startBrowserOpener(url);
  std::promise<void> captureEnded;
  std::future<void> captureEnd = captureEnded.get_future();
  std::thread([&interfaceChan, &packetInfoChan, &captureEnded, &counters,
               initialDevice = interfaceNames.front(), filter = ownTrafficLeftOut(listener)] {
    capture::startPacketCapture(initialDevice, interfaceChan, packetInfoChan, filter, nullptr,
                                &counters);
    captureEnded.set_value();
  }).detach();
  // Set before Stop, so Start returning for it is known to be no failure.
  std::atomic<bool> stopRequested{false};
  platform::onStopRequest([&stopRequested, &server = *s, &interfaceChan] {
    stopRequested = true;
    server.Stop();
    interfaceChan.close();  // the capture loop closes its device and ends
  });
  const Result<void> served = s->Start(std::move(listener));
  if (stopRequested) {
    // The capture loop logs its own end; the shutting-down line comes last.
    captureEnd.wait_for(std::chrono::seconds(2));
    logln("--- Shutting down ---");
    endProcess(EXIT_SUCCESS);
  }
  if (!served) fatalln(served.error());
  endProcess(EXIT_SUCCESS);
}

}  // namespace hostloom::app
