// The refresher's chunked snapshot against a whole encoding of the same
// graph: after every step of each case the version it makes has exactly the
// bytes of encodeSnapshot, and every earlier version, still held as a slow
// reader would hold it, keeps the bytes it had.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/encoded_snapshot.hpp"
#include "server/graph_encoding.hpp"

namespace hostloom::server {
namespace {

using std::chrono::seconds;

std::string host(std::uint32_t number) {
  return "10.0." + std::to_string(number / 250) + "." + std::to_string(number % 250 + 1);
}

// Edge `number` joins two hosts of its own.
PacketInfo edgeRecord(std::uint32_t number) {
  return testing::PacketRecord(host(2 * number), host(2 * number + 1), "TCP", 443);
}

class ChunkedGraph {
 public:
  explicit ChunkedGraph(graph::GraphLimits limits = {})
      : graph_(
            [this] { return graph::GraphClock::time_point(std::chrono::nanoseconds(now_.load())); },
            limits) {}

  graph::Graph& graph() { return graph_; }
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

  void addEdges(std::uint32_t first, std::uint32_t count) {
    std::vector<PacketInfo> batch;
    for (std::uint32_t number = first; number < first + count; ++number) {
      batch.push_back(edgeRecord(number));
    }
    graph_.ProcessPacketBatch(batch);
  }

  // A refresh, checked against a whole encoding; the version is kept with
  // the bytes it had.
  void refreshAndCheck(const std::string& step) {
    SCOPED_TRACE(step);
    const Snapshot version = refresher_.encodeIfChanged(graph_);
    ASSERT_TRUE(version) << "the graph changed";
    std::string buffer;
    const Message whole = encodeSnapshot(graph_, buffer);
    EXPECT_EQ(version->text(), *whole);
    EXPECT_EQ(version->size(), whole->size());
    held_.push_back({version, version->text()});
  }

  void expectHeldVersionsUnchanged() const {
    for (std::size_t i = 0; i < held_.size(); ++i) {
      EXPECT_EQ(held_[i].version->text(), held_[i].bytes) << "version " << i;
    }
  }

  SnapshotRefresher& refresher() { return refresher_; }

 private:
  struct Held {
    Snapshot version;
    std::string bytes;
  };

  std::atomic<std::int64_t> now_{1'000'000'000'000};
  graph::Graph graph_;
  SnapshotRefresher refresher_;
  std::vector<Held> held_;
};

struct ChunkCase {
  const char* name;
  graph::GraphLimits limits;
  // Changes the graph between refreshes; each returned step is refreshed
  // and checked in turn.
  std::vector<std::pair<const char*, std::function<void(ChunkedGraph&)>>> steps;
};

class ChunkedSnapshotTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedSnapshotTest, EachVersionIsTheWholeEncodingAndHeldVersionsStayAsTheyWere) {
  ChunkedGraph chunked(GetParam().limits);
  for (const auto& [name, step] : GetParam().steps) {
    step(chunked);
    chunked.refreshAndCheck(name);
    if (::testing::Test::HasFatalFailure()) return;
  }
  chunked.expectHeldVersionsUnchanged();
}

const graph::GraphLimits kNoCap{};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedSnapshotTest,
    ::testing::Values(
        ChunkCase{"AnEmptyGraph", kNoCap, {{"empty", [](ChunkedGraph&) {}}}},
        ChunkCase{"GrowthPastSeveralChunks",
                  kNoCap,
                  {{"one edge", [](ChunkedGraph& g) { g.addEdges(0, 1); }},
                   {"a chunk exactly", [](ChunkedGraph& g) { g.addEdges(1, 63); }},
                   {"past three chunks", [](ChunkedGraph& g) { g.addEdges(64, 150); }}}},
        ChunkCase{"RemovalsAndRecreationsInOnePeriod",
                  kNoCap,
                  {{"200 edges", [](ChunkedGraph& g) { g.addEdges(0, 200); }},
                   {"half pruned, some made again, one new",
                    [](ChunkedGraph& g) {
                      g.advance(seconds(11));
                      g.addEdges(100, 100);  // kept
                      g.graph().RemoveStaleEdges();
                      g.addEdges(10, 5);             // made again, hosts and all
                      g.addEdges(500, 1);            // new
                      g.graph().RemoveStaleEdges();  // a second prune removes nothing
                    }},
                   {"all pruned",
                    [](ChunkedGraph& g) {
                      g.advance(seconds(11));
                      g.graph().RemoveStaleEdges();
                    }},
                   {"made again", [](ChunkedGraph& g) { g.addEdges(0, 70); }}}},
        ChunkCase{"AReset",
                  kNoCap,
                  {{"200 edges", [](ChunkedGraph& g) { g.addEdges(0, 200); }},
                   {"reset", [](ChunkedGraph& g) { g.graph().Reset(); }},
                   {"ten after the reset", [](ChunkedGraph& g) { g.addEdges(300, 10); }},
                   {"reset and refilled before a refresh",
                    [](ChunkedGraph& g) {
                      g.graph().Reset();
                      g.addEdges(0, 130);
                    }}}},
        ChunkCase{"TheGraphCapEvicting",
                  graph::GraphLimits{.maxEdges = 100, .maxNodes = 1000},
                  {{"at the cap", [](ChunkedGraph& g) { g.addEdges(0, 100); }},
                   {"evicting as new edges come",
                    [](ChunkedGraph& g) {
                      for (std::uint32_t first = 100; first < 400; first += 30) {
                        g.advance(seconds(1));
                        g.addEdges(first, 30);
                      }
                    }}}},
        ChunkCase{"AMacLearnt",
                  kNoCap,
                  {{"no MAC", [](ChunkedGraph& g) { g.addEdges(0, 3); }},
                   {"its MAC",
                    [](ChunkedGraph& g) {
                      const PacketInfo record = testing::PacketRecord(host(0), host(1), "TCP", 443)
                                                    .macs("02:00:00:00:00:01", "02:00:00:00:00:02");
                      g.graph().ProcessPacketBatch({&record, 1});
                    }}}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(ChunkedSnapshot, OneChangedEdgeReencodesOneChunkAndSharesTheRest) {
  ChunkedGraph chunked;
  chunked.addEdges(0, 1000);
  chunked.refreshAndCheck("1000 edges");
  const std::size_t whole = chunked.refresher().encodedBytes();
  chunked.addEdges(500, 1);
  chunked.refreshAndCheck("one edge again");
  const std::size_t changed = chunked.refresher().encodedBytes();
  EXPECT_GT(changed, 0u);
  EXPECT_LE(changed, whole / 10) << "one edge chunk of sixteen, no node chunk";
}

TEST(ChunkedSnapshot, AnUnchangedGraphMakesNoVersionAndADrainedChangeIsNotEncodedTwice) {
  ChunkedGraph chunked;
  chunked.addEdges(0, 100);
  chunked.refreshAndCheck("100 edges");
  EXPECT_FALSE(chunked.refresher().encodeIfChanged(chunked.graph()));
  chunked.addEdges(7, 1);
  chunked.refreshAndCheck("seen live");
  // The delta task drains the generation the refresh already saw live;
  // nothing in it is new to the snapshot.
  (void)chunked.graph().GetAndClearDeltas();
  chunked.addEdges(1000, 1);
  chunked.refreshAndCheck("a new edge after the drain");
  // The last edge chunk (37 edges) and node chunk (10 nodes), not the first
  // edge chunk again (64 edges of over 100 bytes).
  EXPECT_LT(chunked.refresher().encodedBytes(), 64 * 100) << "its chunks only";
}

}  // namespace
}  // namespace hostloom::server
