#include "app/startup.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_opener.hpp"
#include "app/embed.hpp"
#include "app/graph_feed.hpp"
#include "app/log_file.hpp"
#include "app/privileges.hpp"
#include "capture/capture_loop.hpp"
#include "capture/interface_chan.hpp"
#include "capture/interface_names.hpp"
#include "capture/packet_batcher.hpp"
#include "capture/packet_info_chan.hpp"
#include "common/log.hpp"
#include "graph/graph.hpp"
#include "server/bound_socket.hpp"
#include "server/server.hpp"

namespace hostloom::app {
namespace {

std::vector<std::string> listInterfaces() {
  capture::InterfaceNames found = capture::getInterfaceNames();
  if (!found.ok) fatalf("Failed to get network interfaces: {}", found.error);
  if (found.names.empty()) fatalln("No network interfaces with addresses found.");
  return std::move(found.names);
}

server::WebFS loadWebAssets() {
  WebFSResult assets = GetWebFS();
  if (!assets.tree) fatalf("PANIC: Could not load embedded web assets: {}", assets.error);
  return *assets.tree;
}

server::BoundSocket openListener() {
  std::string error;
  server::BoundSocket listener = server::BoundSocket::open(error);
  if (!listener.valid()) fatalf("Failed to listen on a port: {}", error);
  return listener;
}

// Before any thread starts: capabilities are per thread, and every later
// thread inherits the reduced ones.
void giveUpStartupRights() {
  if (const Result<void> kept = platform::keepOnlyCaptureRights(); !kept) {
    fatalf("Failed to drop privileges: {}", kept.error());
  }
}

// Tasks started here are never stopped and the objects they use live on this
// frame, so the process must end without unwinding it.
[[noreturn]] void endProcess(int status) {
  std::_Exit(status);
}

}  // namespace

void runHostloom() {
  findLogFile();
  const std::vector<std::string> interfaceNames = listInterfaces();
  server::BoundSocket listener = openListener();
  giveUpStartupRights();
  const std::unique_ptr<graph::Graph> g = graph::NewGraph();
  capture::InterfaceChan interfaceChan;
  capture::PacketInfoChan packetInfoChan;
  std::thread([&packetInfoChan, &graph = *g] { runPacketBatcher(packetInfoChan, graph); }).detach();
  const server::InterfaceSelector selectInterface = [&interfaceChan](std::string description) {
    interfaceChan.send(std::move(description));
  };
  const server::WebFS webAssets = loadWebAssets();
  const std::unique_ptr<server::Server> s =
      server::NewServer(*g, selectInterface, interfaceNames, webAssets);
  const std::string url = fmt::format("http://{}", listener.address());
  logf("--- Server starting on {} ---", url);
  startBrowserOpener(url);
  std::thread([&interfaceChan, &packetInfoChan, initialDevice = interfaceNames.front()] {
    capture::startPacketCapture(initialDevice, interfaceChan, packetInfoChan);
  }).detach();
  const std::string failure = s->Start(std::move(listener));
  if (!failure.empty()) fatalln(failure);
  endProcess(EXIT_SUCCESS);
}

}  // namespace hostloom::app
