// The traffic history under load, on simulated time:
//   1. heap: 100,000 conversations (among 20,000 hosts) active in every
//      second for ten minutes and more, at the default 64 MB budget; the heap
//      the history holds (malloc's count) against the budget;
//   2. cost per second: the fold of one second's records and the close of
//      that second, with 10k, 100k and 1M conversations active in it, and
//      with 1M conversations known but 10k active (what the close costs is
//      what the second's own keys need, not the graph's size).
// Times are medians of repeated seconds on one core.
//
//   cmake --preset bench && cmake --build --preset bench --target history_bench
//   build/bench/bench/history/history_bench
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/traffic_history.hpp"

namespace {

using hostloom::IpAddress;
using hostloom::PacketInfo;
using hostloom::TransportProtocol;
using hostloom::graph::HistorySettings;
using hostloom::graph::TrafficHistory;
using Clock = std::chrono::steady_clock;

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

IpAddress host(std::uint32_t n) {
  return hostloom::ipAddress(4, {10, static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// Conversation `n` of `hosts` hosts: a source, a destination and a port.
PacketInfo conversation(std::uint32_t n, std::uint32_t hosts) {
  PacketInfo info;
  info.SrcIP = host(n % hosts);
  info.DstIP = host((n / hosts + 1 + n % hosts) % hosts);
  info.Protocol = TransportProtocol::UDP;
  info.DstPort = static_cast<std::uint16_t>(1024 + n / hosts);
  info.Bytes = 60 + n % 1400;
  return info;
}

std::vector<PacketInfo> records(std::uint32_t first, std::uint32_t count, std::uint32_t hosts) {
  std::vector<PacketInfo> out;
  out.reserve(count);
  for (std::uint32_t n = first; n < first + count; ++n) out.push_back(conversation(n, hosts));
  return out;
}

// Folds `second`'s records in batches of 100, as the batcher hands them.
void foldSecond(TrafficHistory& history, const std::vector<PacketInfo>& all, std::int64_t second) {
  const std::span<const PacketInfo> span(all);
  for (std::size_t at = 0; at < span.size(); at += 100) {
    history.add(span.subspan(at, std::min<std::size_t>(100, span.size() - at)), second, {});
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void heapAtBudget() {
  constexpr std::size_t kBudget = 64u << 20;
  const std::vector<PacketInfo> second = records(0, 100'000, 20'000);
  const std::size_t before = heapInUse();  // the records are the bench's, not the history's
  auto history = std::make_unique<TrafficHistory>(hostloom::graph::historySettingsWithin(kBudget));
  std::size_t most = 0;
  for (std::int64_t t = 0; t < 660; ++t) {
    foldSecond(*history, second, t);
    history->advanceTo(t + 1);
    most = std::max(most, heapInUse() - before);
  }
  const HistorySettings& settings = history->settings();
  std::printf(
      "heap: 100k conversations x 660 s, budget %zu MB: %.1f MB at most, %.1f MB counted by the "
      "history (busiest kept per second: %zu hosts, %zu conversations; %zu keys counted)\n",
      kBudget >> 20, static_cast<double>(most) / (1 << 20),
      static_cast<double>(history->memoryBytes()) / (1 << 20), settings.busiestHosts,
      settings.busiestConversations, settings.openKeys);
}

void costPerSecond(std::uint32_t known, std::uint32_t active) {
  TrafficHistory history(hostloom::graph::historySettingsWithin(64u << 20));
  const std::uint32_t hosts = std::max<std::uint32_t>(known / 50, 100);
  std::vector<double> folds;
  std::vector<double> closes;
  std::int64_t t = 0;
  // Each second, the next `active` of the `known` conversations.
  for (std::uint32_t round = 0; round < 15; ++round, ++t) {
    const std::uint32_t first = (round * active) % known;
    const std::vector<PacketInfo> second = records(first, active, hosts);
    const auto start = Clock::now();
    foldSecond(history, second, t);
    const auto folded = Clock::now();
    history.advanceTo(t + 1);
    const auto closed = Clock::now();
    if (round < 3) continue;  // tables still growing to their size
    folds.push_back(std::chrono::duration<double, std::milli>(folded - start).count());
    closes.push_back(std::chrono::duration<double, std::milli>(closed - folded).count());
  }
  std::printf("%8u known %8u active: fold %8.2f ms (%5.1f ns/record), close %7.2f ms\n", known,
              active, median(folds), median(folds) * 1e6 / active, median(closes));
}

}  // namespace

int main() {
  heapAtBudget();
  std::printf("cost per second, medians of 12 seconds:\n");
  for (const auto& [known, active] :
       {std::pair{10'000u, 10'000u}, std::pair{100'000u, 100'000u},
        std::pair{1'000'000u, 1'000'000u}, std::pair{1'000'000u, 10'000u}}) {
    costPerSecond(known, active);
  }
}
