// ProcessPacketBatch on 100-record batches drawn from 2,000 hosts and 20,000
// conversations (Zipf-like), with a drain every 200 ms of simulated traffic.
// Reports ns per packet and heap allocations per packet.
//
//   cmake --preset bench && cmake --build --preset bench --target graph_bench
//   build/bench/bench/graph/graph_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/allocation_counter.hpp"
#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "packet_record.hpp"

using hostloom::bench::allocationCount;

namespace hostloom::graph {
namespace {

constexpr int kHosts = 2000;
constexpr int kConversations = 20000;
constexpr int kBatchSize = 100;
constexpr int kBatches = 2000;  // 200,000 distinct packet records, cycled
constexpr std::chrono::milliseconds kDrainPeriod{200};

// Draws 0..n-1 with probability proportional to 1/(i+1)^s.
class Zipf {
 public:
  Zipf(int n, double s) : cdf_(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) cdf_[i] = (sum += 1.0 / std::pow(i + 1, s));
    for (double& c : cdf_) c /= sum;
  }
  int operator()(std::mt19937_64& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

struct Host {
  std::string ip;
  std::string mac;
};

struct Conversation {
  int src, dst;
  const char* protocol;
  std::uint16_t port;
};

// The hosts: mostly IPv4 in eight /24 subnets (the case an identity hash gets
// wrong), every tenth IPv6.
std::vector<Host> MakeHosts() {
  std::vector<Host> hosts;
  for (int i = 0; i < kHosts; ++i) {
    char ip[48];
    if (i % 10 == 9) {
      std::snprintf(ip, sizeof ip, "2001:db8:%x::%x", i / 250, 1 + i % 250);
    } else {
      std::snprintf(ip, sizeof ip, "10.1.%d.%d", i / 250, 1 + i % 250);
    }
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    hosts.push_back({ip, mac});
  }
  return hosts;
}

std::vector<Conversation> MakeConversations(std::mt19937_64& rng) {
  static const std::uint16_t kPorts[] = {443, 80, 53, 22, 123, 3389, 445, 8080, 5353, 993};
  Zipf host(kHosts, 0.8);
  Zipf port(10, 1.0);
  std::set<std::tuple<int, int, int, int>> seen;
  std::vector<Conversation> out;
  while (static_cast<int>(out.size()) < kConversations) {
    int src = std::uniform_int_distribution<int>(0, kHosts - 1)(rng);
    int dst = host(rng);  // popular servers
    bool udp = rng() % 10 < 3;
    std::uint16_t p =
        rng() % 4 == 0 ? static_cast<std::uint16_t>(1024 + rng() % 60000) : kPorts[port(rng)];
    if (!seen.insert({src, dst, udp, p}).second) continue;
    out.push_back({src, dst, udp ? "UDP" : "TCP", p});
  }
  return out;
}

PacketInfo MakePacket(const std::vector<Host>& hosts, const Conversation& c,
                      std::uint16_t srcPort) {
  return testing::PacketRecord(hosts[c.src].ip, hosts[c.dst].ip, c.protocol, c.port)
      .srcPort(srcPort)
      .macs(hosts[c.src].mac, hosts[c.dst].mac);
}

struct Workload {
  std::vector<Host> hosts;
  std::vector<Conversation> conversations;
  std::vector<PacketInfo> everyConversation;  // one packet each, to warm up
  std::vector<PacketInfo> packets;            // kBatches * kBatchSize, Zipf over conversations
};

const Workload& TheWorkload() {
  static const Workload w = [] {
    Workload w;
    std::mt19937_64 rng(20261215);
    w.hosts = MakeHosts();
    w.conversations = MakeConversations(rng);
    for (const Conversation& c : w.conversations) {
      w.everyConversation.push_back(MakePacket(w.hosts, c, 40000));
    }
    Zipf pick(kConversations, 1.0);
    w.packets.reserve(kBatches * kBatchSize);
    for (int i = 0; i < kBatches * kBatchSize; ++i) {
      w.packets.push_back(
          MakePacket(w.hosts, w.conversations[pick(rng)], static_cast<std::uint16_t>(rng())));
    }
    return w;
  }();
  return w;
}

// A clock the benchmark moves: simulated traffic at `packetsPerSecond`.
struct SimulatedClock {
  std::int64_t ns = 1'000'000'000;
  GraphClock::time_point now() const {
    return GraphClock::time_point(std::chrono::nanoseconds(ns));
  }
};

std::span<const PacketInfo> Batch(const Workload& w, std::size_t i) {
  return {w.packets.data() + (i % kBatches) * kBatchSize, kBatchSize};
}

// Every conversation already has its edge; packets land on existing edges.
// Arg: simulated packets per second; the graph is drained every 200 ms of it.
// includeDrain=false keeps the drains outside the timing and the count.
void RunExistingEdges(benchmark::State& state, bool includeDrain) {
  const Workload& w = TheWorkload();
  const std::int64_t packetsPerSecond = state.range(0);
  const std::int64_t nsPerBatch = kBatchSize * 1'000'000'000LL / packetsPerSecond;
  SimulatedClock clock;
  Graph graph([&clock] { return clock.now(); });
  graph.ProcessPacketBatch(w.everyConversation);
  std::size_t batch = 0;
  std::int64_t nextDrain = clock.ns + std::chrono::nanoseconds(kDrainPeriod).count();
  // Two warm-up drain periods: the journal reaches its steady capacity.
  for (int period = 0; period < 3; ++period) {
    while (clock.ns < nextDrain) {
      graph.ProcessPacketBatch(Batch(w, batch++));
      clock.ns += nsPerBatch;
    }
    benchmark::DoNotOptimize(graph.GetAndClearDeltas());
    nextDrain += std::chrono::nanoseconds(kDrainPeriod).count();
  }

  std::uint64_t allocations = 0;
  std::int64_t packets = 0;
  std::int64_t drainedEntries = 0;
  double drainSeconds = 0;
  for (auto _ : state) {
    std::uint64_t before = allocationCount();
    graph.ProcessPacketBatch(Batch(w, batch++));
    allocations += allocationCount() - before;
    packets += kBatchSize;
    clock.ns += nsPerBatch;
    if (clock.ns >= nextDrain) {
      nextDrain += std::chrono::nanoseconds(kDrainPeriod).count();
      if (!includeDrain) state.PauseTiming();
      std::uint64_t drainBefore = allocationCount();
      auto start = std::chrono::steady_clock::now();
      GraphDelta delta = graph.GetAndClearDeltas();
      drainedEntries += static_cast<std::int64_t>(delta.UpdateEdges.size());
      benchmark::DoNotOptimize(delta);
      delta = GraphDelta{};  // the encoder would drop it here
      drainSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (includeDrain) allocations += allocationCount() - drainBefore;
      if (!includeDrain) state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(packets);
  state.counters["ns/packet"] = benchmark::Counter(
      static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/packet"] = static_cast<double>(allocations) / static_cast<double>(packets);
  state.counters["drain_ns/entry"] =
      drainedEntries ? drainSeconds * 1e9 / static_cast<double>(drainedEntries) : 0.0;
  state.counters["edges"] = static_cast<double>(graph.edgeCount());
}

void BM_ProcessPacketBatch_ExistingEdges(benchmark::State& state) {
  RunExistingEdges(state, false);
}
void BM_ProcessPacketBatch_ExistingEdges_WithDrain(benchmark::State& state) {
  RunExistingEdges(state, true);
}
BENCHMARK(BM_ProcessPacketBatch_ExistingEdges)->Arg(50'000)->Arg(500'000);
BENCHMARK(BM_ProcessPacketBatch_ExistingEdges_WithDrain)->Arg(50'000)->Arg(500'000);
// Fixed iteration counts, for instruction counts under callgrind: the
// difference of the two runs is 200,000 packets on existing edges.
//   valgrind --tool=callgrind --toggle-collect='hostloom::Graph::ProcessPacketBatch*'
//            graph_bench --benchmark_filter=Fixed2000  (then Fixed4000)
BENCHMARK(BM_ProcessPacketBatch_ExistingEdges)->Name("Fixed2000")->Arg(50'000)->Iterations(2000);
BENCHMARK(BM_ProcessPacketBatch_ExistingEdges)->Name("Fixed4000")->Arg(50'000)->Iterations(4000);

// From an empty graph: 2,000 nodes and 20,000 edges are created on the way.
void BM_ProcessPacketBatch_FromEmpty(benchmark::State& state) {
  const Workload& w = TheWorkload();
  std::uint64_t allocations = 0;
  std::int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SimulatedClock clock;
    auto graph = std::make_unique<Graph>([&clock] { return clock.now(); });
    state.ResumeTiming();
    std::uint64_t before = allocationCount();
    for (std::size_t i = 0; i < w.everyConversation.size(); i += kBatchSize) {
      graph->ProcessPacketBatch(std::span(w.everyConversation).subspan(i, kBatchSize));
      clock.ns += 2'000'000;
    }
    allocations += allocationCount() - before;
    packets += static_cast<std::int64_t>(w.everyConversation.size());
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(packets);
  state.counters["ns/packet"] = benchmark::Counter(
      static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/packet"] = static_cast<double>(allocations) / static_cast<double>(packets);
}
BENCHMARK(BM_ProcessPacketBatch_FromEmpty)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hostloom::graph

BENCHMARK_MAIN();
