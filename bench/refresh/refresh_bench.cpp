// One snapshot refresh on a graph of 100,000 hosts and 1,000,000 edges, in
// CPU time per refresh: encoding every time (what an idle graph cost before
// the change count), skipping an unchanged graph, and re-encoding after one
// packet.
//
//   cmake --preset bench && cmake --build --preset bench --target refresh_bench
//   build/bench/bench/refresh/refresh_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/graph_encoding.hpp"

namespace hostloom::server {
namespace {

constexpr std::uint32_t kHosts = 100'000;
constexpr std::uint32_t kEdges = 1'000'000;
constexpr std::size_t kBatchSize = 100;

std::string hostAddress(std::uint32_t host) {
  char text[24];
  std::snprintf(text, sizeof text, "10.%u.%u.%u", host >> 16, (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

// Ten edges per host, to hosts spread over the whole range, on a few ports.
graph::Graph& largeGraph() {
  static const std::unique_ptr<graph::Graph> built = [] {
    auto g = std::make_unique<graph::Graph>();
    std::vector<std::string> addresses;
    addresses.reserve(kHosts);
    for (std::uint32_t host = 0; host < kHosts; ++host) addresses.push_back(hostAddress(host));
    std::vector<PacketInfo> batch;
    batch.reserve(kBatchSize);
    for (std::uint32_t edge = 0; edge < kEdges; ++edge) {
      const std::uint32_t source = edge % kHosts;
      const std::uint32_t target = (source + 1 + (edge / kHosts) * 7919) % kHosts;
      batch.push_back(testing::PacketRecord(addresses[source], addresses[target],
                                            edge % 3 == 0 ? "UDP" : "TCP", 443)
                          .count(1 + edge % 50));
      if (batch.size() == kBatchSize) {
        g->ProcessPacketBatch(batch);
        batch.clear();
      }
    }
    g->ProcessPacketBatch(batch);
    return g;
  }();
  return *built;
}

void BM_RefreshEncodingEveryTime(benchmark::State& state) {
  graph::Graph& g = largeGraph();
  std::string buffer;
  for (auto _ : state) benchmark::DoNotOptimize(encodeSnapshot(g, buffer));
  state.counters["edges"] = static_cast<double>(g.edgeCount());
}
BENCHMARK(BM_RefreshEncodingEveryTime)->Unit(benchmark::kMillisecond);

void BM_RefreshUnchangedGraph(benchmark::State& state) {
  graph::Graph& g = largeGraph();
  SnapshotRefresher refresher;
  if (!refresher.encodeIfChanged(g)) state.SkipWithError("the first refresh encodes");
  for (auto _ : state) benchmark::DoNotOptimize(refresher.encodeIfChanged(g));
  state.counters["edges"] = static_cast<double>(g.edgeCount());
}
BENCHMARK(BM_RefreshUnchangedGraph)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterOnePacket(benchmark::State& state) {
  graph::Graph& g = largeGraph();
  SnapshotRefresher refresher;
  const PacketInfo packet = testing::PacketRecord(hostAddress(1), hostAddress(2), "TCP", 443);
  for (auto _ : state) {
    g.ProcessPacketBatch({&packet, 1});
    benchmark::DoNotOptimize(refresher.encodeIfChanged(g));
  }
  state.counters["edges"] = static_cast<double>(g.edgeCount());
}
BENCHMARK(BM_RefreshAfterOnePacket)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hostloom::server

BENCHMARK_MAIN();
