// Serves a filled graph in-process while a feeder keeps adding packets, the
// way a capture does, and points wrk at /graph for a few seconds.
//   http_bench [seconds] [connections]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "address_values.hpp"
#include "common/log.hpp"
#include "graph/graph.hpp"
#include "server/server.hpp"

namespace {

using namespace hostloom;
using namespace std::chrono_literals;

PacketInfo packet(int source, int target, int port) {
  PacketInfo info;
  info.SrcIP =
      testing::ip("10.0." + std::to_string(source / 250) + "." + std::to_string(source % 250 + 1));
  info.DstIP =
      testing::ip("10.1." + std::to_string(target / 250) + "." + std::to_string(target % 250 + 1));
  info.SrcMAC = testing::mac("00:00:5e:00:53:01");
  info.DstMAC = testing::mac("00:00:5e:00:53:02");
  info.Protocol = port % 3 == 0 ? TransportProtocol::UDP : TransportProtocol::TCP;
  info.DstPort = static_cast<std::uint16_t>(port);
  return info;
}

// About 500 hosts and 2000 conversations: a busy office segment.
void fill(graph::Graph& graph) {
  std::vector<PacketInfo> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back(packet(i % 250, i % 250 + (i / 250), 1000 + i));
  graph.ProcessPacketBatch(batch);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
  log::redirect(-1);

  graph::Graph graph;
  fill(graph);
  auto server = server::NewServer(
      graph,
      server::InterfaceSelector{
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"eth0"}; },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      server::WebFS{"<!doctype html>"});
  auto listener = server::BoundSocket::open();
  if (!listener) {
    std::fprintf(stderr, "cannot listen: %s\n", listener.error().c_str());
    return 1;
  }
  const auto url = "http://" + listener->address() + "/graph";
  std::thread serving([&] { (void)server->Start(std::move(*listener)); });

  std::atomic<bool> capturing{true};
  std::thread feeder([&] {
    std::vector<PacketInfo> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(packet(i, i + 7, 443));
    while (capturing) {
      graph.ProcessPacketBatch(batch);
      std::this_thread::sleep_for(10ms);
    }
  });

  std::this_thread::sleep_for(1500ms);  // the first snapshot is cached after 1 s
  const auto command = "wrk -t2 -c" + std::to_string(connections) + " -d" +
                       std::to_string(seconds) + "s --latency " + url;
  std::printf("%s\n", command.c_str());
  std::fflush(stdout);
  const int status = std::system(command.c_str());

  capturing = false;
  feeder.join();
  server->Stop();
  serving.join();
  return status == 0 ? 0 : 1;
}
