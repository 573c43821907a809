// What the refresh task costs a second as the graph grows and as more of it
// changes: a graph of `edges` edges (ten to a host) takes `changed` packets
// a second on edges picked at random, drained every 200 ms as the delta task
// does, and refreshed once a second as the refresh task does. Prints the CPU
// time of the refreshes and of the drains per simulated second, and the bytes
// each refresh encoded afresh (the whole snapshot where every refresh
// re-encodes it all).
//
//   cmake --preset bench && cmake --build --preset bench --target refresh_growth_bench
//   build/bench/bench/refresh/refresh_growth_bench edges changed-per-second [seconds]
//
// "changed" may be "all": every edge takes a packet every second.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/graph_encoding.hpp"

namespace hostloom::server {
namespace {

constexpr std::uint32_t kEdgesPerHost = 10;
constexpr int kDrainsPerSecond = 5;

std::string hostAddress(std::uint32_t host) {
  char text[24];
  std::snprintf(text, sizeof text, "10.%u.%u.%u", host >> 16, (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

double cpuMs() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
}

class Workload {
 public:
  explicit Workload(std::uint32_t edges)
      : edges_(edges), hosts_(std::max(2u, edges / kEdgesPerHost)) {
    addresses_.reserve(hosts_);
    for (std::uint32_t host = 0; host < hosts_; ++host) addresses_.push_back(hostAddress(host));
  }

  PacketInfo record(std::uint32_t edge) const {
    const std::uint32_t source = edge % hosts_;
    const std::uint32_t target = (source + 1 + (edge / hosts_) * 7919) % hosts_;
    return testing::PacketRecord(addresses_[source], addresses_[target],
                                 edge % 3 == 0 ? "UDP" : "TCP", 443);
  }

  void fold(graph::Graph& g, std::uint32_t first, std::uint32_t count, bool random) {
    std::vector<PacketInfo> batch;
    batch.reserve(100);
    for (std::uint32_t i = 0; i < count; ++i) {
      batch.push_back(record(random ? next() % edges_ : (first + i) % edges_));
      if (batch.size() == 100) {
        g.ProcessPacketBatch(batch);
        batch.clear();
      }
    }
    g.ProcessPacketBatch(batch);
  }

 private:
  std::uint64_t next() {  // xorshift: the same edges every run
    pick_ ^= pick_ << 13;
    pick_ ^= pick_ >> 7;
    pick_ ^= pick_ << 17;
    return pick_;
  }

  std::uint32_t edges_;
  std::uint32_t hosts_;
  std::vector<std::string> addresses_;
  std::uint64_t pick_ = 88172645463325252ULL;
};

template <typename Refresher>
std::size_t encodedBytesOf(const Refresher& refresher, std::size_t size) {
  if constexpr (requires { refresher.encodedBytes(); }) {
    return refresher.encodedBytes();
  } else {
    return size;  // a refresher that encodes the whole snapshot every time
  }
}

int run(std::uint32_t edges, bool all, std::uint32_t changed, int seconds) {
  // Limits that hold the whole graph, however large it is asked to be.
  graph::Graph g([] { return graph::GraphClock::now(); },
                 graph::GraphLimits{.maxEdges = edges + 1, .maxNodes = edges + 2});
  Workload workload(edges);
  workload.fold(g, 0, edges, false);
  (void)g.GetAndClearDeltas();
  SnapshotRefresher refresher;
  std::string deltaBuffer;
  (void)refresher.encodeIfChanged(g);  // the version the server starts from

  std::vector<double> refreshMs;
  std::vector<double> drainMs;
  std::vector<double> encodedMB;
  std::uint32_t sequential = 0;
  for (int second = 0; second < seconds; ++second) {
    double drain = 0;
    for (int tick = 0; tick < kDrainsPerSecond; ++tick) {
      const std::uint32_t share = (all ? edges : changed) / kDrainsPerSecond;
      workload.fold(g, sequential, share, !all);
      sequential += share;
      const double before = cpuMs();
      (void)encodeDeltas(g, deltaBuffer);
      drain += cpuMs() - before;
    }
    const double before = cpuMs();
    const auto snapshot = refresher.encodeIfChanged(g);
    refreshMs.push_back(cpuMs() - before);
    drainMs.push_back(drain);
    encodedMB.push_back(snapshot ? encodedBytesOf(refresher, snapshot->size()) / 1e6 : 0.0);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf(
      "edges %u, changed/s %s: refresh CPU %.2f ms/s (%.3f %% of a core), encoded %.2f MB/s; "
      "drains %.2f ms/s (medians of %d s)\n",
      edges, all ? "all" : std::to_string(changed).c_str(), median(refreshMs),
      median(refreshMs) / 10, median(encodedMB), median(drainMs), seconds);
  return 0;
}

}  // namespace
}  // namespace hostloom::server

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s edges changed-per-second|all [seconds]\n", argv[0]);
    return 2;
  }
  const auto edges = static_cast<std::uint32_t>(std::atol(argv[1]));
  const bool all = std::string(argv[2]) == "all";
  const auto changed = all ? 0u : static_cast<std::uint32_t>(std::atol(argv[2]));
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 7;
  return hostloom::server::run(edges, all, changed, seconds);
}
