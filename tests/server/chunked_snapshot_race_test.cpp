// The refresher racing the fold and the delta drain, as the server runs them
// on their own threads: every version it makes shows the graph between two
// records, and once the fold stops the last version is the whole encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/encoded_snapshot.hpp"
#include "server/graph_encoding.hpp"

namespace hostloom::server {
namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

std::string host(std::uint32_t number) {
  return "10." + std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
         std::to_string(number & 0xFF);
}

TEST(ChunkedSnapshotRace, EveryVersionShowsTheGraphBetweenTwoRecords) {
  graph::Graph graph;
  std::atomic<bool> stop{false};
  // Records make edges between two hosts of their own, or touch an earlier
  // edge again: every state between two records has twice as many nodes as
  // edges.
  const auto edgeRecord = [](std::uint32_t edge) -> PacketInfo {
    return testing::PacketRecord(host(2 * edge + 1), host(2 * edge + 2), "UDP", 53);
  };
  std::thread fold([&] {
    std::vector<PacketInfo> batch;
    for (std::uint32_t edge = 0; edge < 20'000; ++edge) {
      batch.push_back(edgeRecord(edge));
      batch.push_back(edgeRecord(edge / 2));
      if (batch.size() >= 50) {
        graph.ProcessPacketBatch(batch);
        batch.clear();
      }
    }
    graph.ProcessPacketBatch(batch);
    stop = true;
  });
  std::thread drain([&] {
    std::string buffer;
    while (!stop.load()) (void)encodeDeltas(graph, buffer);
  });

  SnapshotRefresher refresher;
  Snapshot latest;
  std::size_t versions = 0;
  std::size_t torn = 0;
  const auto check = [&](Snapshot version) {
    if (!version) return;
    ++versions;
    const std::string text = version->text();
    if (occurrences(text, "{\"id\":") != 2 * occurrences(text, "{\"source\":")) ++torn;
    latest = std::move(version);
  };
  while (!stop.load()) check(refresher.encodeIfChanged(graph));
  fold.join();
  drain.join();
  check(refresher.encodeIfChanged(graph));

  EXPECT_GT(versions, 1u);
  EXPECT_EQ(torn, 0u) << "of " << versions << " versions";
  ASSERT_TRUE(latest);
  std::string buffer;
  EXPECT_EQ(latest->text(), *encodeSnapshot(graph, buffer));
  EXPECT_EQ(occurrences(latest->text(), "{\"source\":"), 20'000u);
}

}  // namespace
}  // namespace hostloom::server
