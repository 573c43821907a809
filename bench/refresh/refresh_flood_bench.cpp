// The refresh task under load: a graph of 100,000 hosts and 1,000,000 edges
// takes a paced flood of packets on its existing edges while the refresh task
// re-encodes it every second and the delta task drains it every 200 ms, all
// on threads of their own as in the server. It prints how long each batch
// call took (waiting for the graph's locks included), apart for the calls
// that overlapped a snapshot copy or a drain, how far the flood fell behind
// its schedule, how long a probe waits for the main lock and for a fold of
// one record (every lock a fold takes), the packets folded per second, and
// the CPU time the refresh (its write of the changed chunks, under the drain
// lock, apart) and delta work cost.
//
//   cmake --preset bench && cmake --build --preset bench --target refresh_flood_bench
//   build/bench/bench/refresh/refresh_flood_bench [seconds] [packets per second]
//
// The refresh shares only the journal's lock with the fold, for the copy of
// one period's changes; the calls that overlapped a snapshot copy show how
// long the fold waited for it. On a shared machine a holder put aside by the
// scheduler shows up as a wait too: compare with the main-lock probe, which
// the refresh never takes, or run it at the lowest real-time priority for
// its few seconds (chrt -f 1 ...), which keeps other processes' threads off
// its cores.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph_main_lock.hpp"
#include "packet_record.hpp"
#include "server/graph_encoding.hpp"

namespace hostloom::server {
namespace {

constexpr std::uint32_t kHosts = 100'000;
constexpr std::uint32_t kEdges = 1'000'000;
constexpr std::size_t kBatchSize = 100;
constexpr std::size_t kFloodBatches = 4'000;  // distinct batches, replayed in turn

using Clock = std::chrono::steady_clock;

std::string hostAddress(std::uint32_t host) {
  char text[24];
  std::snprintf(text, sizeof text, "10.%u.%u.%u", host >> 16, (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

// The record of edge number `edge`: ten edges per host, as refresh_bench.
PacketInfo edgeRecord(const std::vector<std::string>& addresses, std::uint32_t edge) {
  const std::uint32_t source = edge % kHosts;
  const std::uint32_t target = (source + 1 + (edge / kHosts) * 7919) % kHosts;
  return testing::PacketRecord(addresses[source], addresses[target], edge % 3 == 0 ? "UDP" : "TCP",
                               443);
}

std::chrono::nanoseconds threadCpu() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

double ms(std::chrono::nanoseconds span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// Every `period`, runs `work` until `stop`; returns the CPU time it spent.
template <typename Work>
std::chrono::nanoseconds periodically(std::chrono::milliseconds period,
                                      const std::atomic<bool>& stop, Work work) {
  std::chrono::nanoseconds cpu{0};
  auto next = Clock::now() + period;
  while (!stop.load()) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto before = threadCpu();
    work();
    cpu += threadCpu() - before;
  }
  return cpu;
}

// From when to when something ran, on the steady clock.
struct Span {
  Clock::time_point begin;
  Clock::time_point end;
};

// Spans are pushed in time order by one thread each, so `windows` is sorted.
bool overlapsAny(const Span& call, const std::vector<Span>& windows) {
  auto after = std::upper_bound(windows.begin(), windows.end(), call.begin,
                                [](Clock::time_point at, const Span& w) { return at < w.end; });
  return after != windows.end() && after->begin < call.end;
}

void printPercentiles(const char* what, std::vector<std::chrono::nanoseconds> samples) {
  if (samples.empty()) {
    std::printf("%s: no calls\n", what);
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) {
    return ms(
        samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))]);
  };
  std::printf("%s (ms): p50 %.3f  p99 %.3f  p99.9 %.3f  max %.3f  (%zu calls)\n", what, at(0.5),
              at(0.99), at(0.999), ms(samples.back()), samples.size());
  // A coarse histogram: how many calls took at least each bound.
  const double bounds[] = {1, 2, 5, 10, 20, 50, 100};
  std::printf("  calls taking >=");
  for (double bound : bounds) {
    const auto count = std::count_if(samples.begin(), samples.end(),
                                     [&](auto sample) { return ms(sample) >= bound; });
    std::printf("  %gms: %ld", bound, static_cast<long>(count));
  }
  std::printf("\n");
}

// How long each span took; only those overlapping one of `windows` if given.
std::vector<std::chrono::nanoseconds> durations(const std::vector<Span>& spans,
                                                const std::vector<Span>* windows = nullptr) {
  std::vector<std::chrono::nanoseconds> out;
  for (const Span& span : spans) {
    if (windows == nullptr || overlapsAny(span, *windows)) out.push_back(span.end - span.begin);
  }
  return out;
}

int run(int seconds, double packetsPerSecond) {
  std::vector<std::string> addresses;
  addresses.reserve(kHosts);
  for (std::uint32_t host = 0; host < kHosts; ++host) addresses.push_back(hostAddress(host));

  graph::Graph g;
  std::vector<PacketInfo> batch;
  for (std::uint32_t edge = 0; edge < kEdges; ++edge) {
    batch.push_back(edgeRecord(addresses, edge));
    if (batch.size() == kBatchSize) {
      g.ProcessPacketBatch(batch);
      batch.clear();
    }
  }
  g.ProcessPacketBatch(batch);
  (void)g.GetAndClearDeltas();
  std::printf("graph: %zu nodes, %zu edges\n", g.nodeCount(), g.edgeCount());

  std::vector<std::vector<PacketInfo>> flood(kFloodBatches);
  std::uint64_t pick = 88172645463325252ULL;  // xorshift: the same edges every run
  for (auto& records : flood) {
    for (std::size_t i = 0; i < kBatchSize; ++i) {
      pick ^= pick << 13;
      pick ^= pick >> 7;
      pick ^= pick << 17;
      records.push_back(edgeRecord(addresses, static_cast<std::uint32_t>(pick % kEdges)));
    }
  }

  std::atomic<bool> stop{false};
  std::chrono::nanoseconds refreshCpu{0};
  std::chrono::nanoseconds copyCpu{0};
  std::chrono::nanoseconds deltaCpu{0};
  std::size_t refreshes = 0;
  std::vector<Span> copies;
  std::vector<Span> drains;
  // The refresher as the refresh task runs it; its write of the changed
  // chunks holds the drain lock, as a copy did, so it is timed as the copy.
  std::thread refresher([&] {
    SnapshotRefresher chunks;
    refreshCpu = periodically(std::chrono::milliseconds(1000), stop, [&] {
      const auto cpuBefore = threadCpu();
      const auto copyStarted = Clock::now();
      if (!chunks.encodeIfChanged(g)) return;
      copies.push_back({copyStarted, Clock::now()});
      copyCpu += threadCpu() - cpuBefore;
      ++refreshes;
    });
  });
  std::thread drainer([&] {
    std::string buffer;
    deltaCpu = periodically(std::chrono::milliseconds(200), stop, [&] {
      const auto began = Clock::now();
      (void)encodeDeltas(g, buffer);
      drains.push_back({began, Clock::now()});
    });
  });

  // Every millisecond a probe takes and drops the main lock: how long it
  // waits is how long someone held the lock (the flood's own batches
  // included, and a holder the scheduler put aside on this shared machine).
  std::vector<std::chrono::nanoseconds> probeWaits;
  std::thread prober([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto before = Clock::now();
      { const testing::GraphMainLock held(g); }
      probeWaits.push_back(Clock::now() - before);
    }
  });
  // Every millisecond, one record on an existing edge: it waits for every
  // lock a fold takes (the main lock and the journal's), whoever holds them.
  std::vector<Span> foldProbes;
  std::size_t probeFolds = 0;
  std::thread foldProber([&] {
    const std::vector<PacketInfo> one{edgeRecord(addresses, 12'345)};
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto before = Clock::now();
      g.ProcessPacketBatch(one);
      foldProbes.push_back({before, Clock::now()});
      ++probeFolds;
    }
  });

  const auto batchPeriod = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kBatchSize / packetsPerSecond));
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<Span> calls;
  std::chrono::nanoseconds maxLag{0};
  std::size_t folded = 0;
  for (std::size_t i = 0;; ++i) {
    const auto due = start + i * batchPeriod;
    if (due >= end) break;
    auto now = Clock::now();
    if (now < due) {
      std::this_thread::sleep_until(due);
      now = Clock::now();
    }
    maxLag = std::max<std::chrono::nanoseconds>(maxLag, now - due);
    g.ProcessPacketBatch(flood[i % kFloodBatches]);
    calls.push_back({now, Clock::now()});
    folded += kBatchSize;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  refresher.join();
  drainer.join();
  prober.join();
  foldProber.join();

  std::printf(
      "flood: offered %.0f packets/s, folded %.0f packets/s, most behind schedule %.1f ms\n",
      packetsPerSecond, folded / elapsed, ms(maxLag));
  printPercentiles("batch call, lock waits included", durations(calls));
  printPercentiles("  of which overlapping a snapshot copy", durations(calls, &copies));
  printPercentiles("  of which overlapping a drain", durations(calls, &drains));
  printPercentiles("main-lock wait of a probe every 1 ms", probeWaits);
  printPercentiles("one-record fold of a probe every 1 ms", durations(foldProbes));
  printPercentiles("  of which overlapping a snapshot copy", durations(foldProbes, &copies));
  printPercentiles("snapshot copy, wall time", durations(copies));
  std::printf(
      "refresh: %zu encodings, CPU %.1f ms each (copy %.1f ms), %.1f ms per second (copy %.1f "
      "ms); delta task CPU %.1f ms per second; probe folds %zu\n",
      refreshes, refreshes ? ms(refreshCpu) / refreshes : 0.0,
      refreshes ? ms(copyCpu) / refreshes : 0.0, ms(refreshCpu) / elapsed, ms(copyCpu) / elapsed,
      ms(deltaCpu) / elapsed, probeFolds);
  return 0;
}

}  // namespace
}  // namespace hostloom::server

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const double rate = argc > 2 ? std::atof(argv[2]) : 200'000.0;
  return hostloom::server::run(seconds, rate);
}
