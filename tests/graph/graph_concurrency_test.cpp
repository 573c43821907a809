// Batches, drains, prunes, resets and snapshot copies from several threads at
// once, then the invariants: every edge's ends exist, each drain holds an
// edge at most once, and a page that applies every drain ends as the graph
// is. Runs under ThreadSanitizer in CI (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"
#include "graph_main_lock.hpp"
#include "packet_record.hpp"
#include "page_model.hpp"

namespace hostloom::graph {
namespace {

using std::chrono::nanoseconds;

constexpr int kProducers = 2;
constexpr int kBatchesPerProducer = 1500;
constexpr int kHosts = 24;

struct SharedClock {
  std::atomic<std::int64_t> ns{1'000'000'000'000};
  GraphClock::time_point now() const { return GraphClock::time_point(nanoseconds(ns.load())); }
};

std::vector<PacketInfo> RandomBatch(std::mt19937& rng) {
  static const char* kProtocols[] = {"TCP", "UDP", "SCTP"};
  static const std::uint16_t kPorts[] = {22, 53, 80, 443};
  std::vector<PacketInfo> batch(std::uniform_int_distribution<int>(1, 100)(rng));
  std::uniform_int_distribution<int> host(0, kHosts - 1);
  for (PacketInfo& p : batch) {
    const int src = host(rng);
    const int dst = host(rng);
    std::string srcIp = "10.0.0." + std::to_string(src);
    std::string dstIp =
        (dst % 4 == 0) ? "2001:db8::" + std::to_string(dst) : "10.0.0." + std::to_string(dst);
    std::string srcMac = (rng() % 2) ? "02:00:00:00:00:" + std::to_string(10 + src) : "";
    const char* protocol = kProtocols[rng() % 3];
    const auto srcPort = static_cast<std::uint16_t>(rng());
    p = testing::PacketRecord(std::move(srcIp), std::move(dstIp), protocol, kPorts[rng() % 4])
            .srcPort(srcPort)
            .macs(std::move(srcMac), "");
  }
  return batch;
}

// Checks one full copy: indices in range, IDs and addresses unique.
void CheckSnapshot(const GraphSnapshot& snap, std::atomic<int>& failures) {
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const Node& n : snap.Nodes) {
    if (!ids.insert(n.ID).second || !names.insert(n.Name).second) ++failures;
  }
  for (const SnapshotEdge& e : snap.Edges) {
    if (e.Source >= snap.Nodes.size() || e.Target >= snap.Nodes.size() || e.Count < 1) ++failures;
  }
}

struct RunResult {
  std::vector<GraphDelta> drains;  // in drain order, the last after all threads stopped
  GraphSnapshot finalSnapshot;
  std::int64_t packets = 0;
  int snapshotFailures = 0;
  int resets = 0;
};

RunResult RunEverythingAtOnce(bool withResets) {
  SharedClock clock;
  Graph graph([&clock] { return clock.now(); });
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> packets{0};
  std::atomic<int> snapshotFailures{0};
  std::atomic<int> resets{0};
  RunResult result;

  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < kBatchesPerProducer; ++i) {
        std::vector<PacketInfo> batch = RandomBatch(rng);
        graph.ProcessPacketBatch(batch);
        packets += static_cast<std::int64_t>(batch.size());
        std::this_thread::yield();  // let drains, prunes and copies interleave
      }
    });
  }
  std::thread drainer([&] {
    while (!stop.load()) {
      result.drains.push_back(graph.GetAndClearDeltas());
      std::this_thread::yield();
    }
  });
  std::thread pruner([&] {
    std::mt19937 rng(99);
    while (!stop.load()) {
      clock.ns += std::uniform_int_distribution<std::int64_t>(0, 3'000'000'000)(rng);
      graph.RemoveStaleEdges();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread copier([&] {
    while (!stop.load()) {
      CheckSnapshot(graph.CopySnapshot(), snapshotFailures);
      { const testing::GraphMainLock held(graph); }  // a reader holding the main lock alone
      std::this_thread::yield();
    }
  });
  std::thread resetter([&] {
    while (withResets && !stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      graph.Reset();
      ++resets;
    }
  });

  for (auto& p : producers) p.join();
  stop = true;
  drainer.join();
  pruner.join();
  copier.join();
  resetter.join();
  result.drains.push_back(graph.GetAndClearDeltas());
  result.finalSnapshot = graph.CopySnapshot();
  result.packets = packets.load();
  result.snapshotFailures = snapshotFailures.load();
  result.resets = resets.load();
  return result;
}

std::string KeyOf(const Edge& e) {
  return edgeKey(e.Source, e.Target, e.Protocol, e.DstPort);
}

// Within one drain an edge key stands at most once, and never both updated
// and removed; every label says its count. Returns the last count drained
// for each key.
std::map<std::string, std::int64_t> CheckDrainShapes(const std::vector<GraphDelta>& drains,
                                                     std::int64_t& entries, int& badShapes) {
  std::map<std::string, std::int64_t> last;
  for (const GraphDelta& d : drains) {
    std::set<std::string> updated;
    for (const Edge& e : d.UpdateEdges) {
      ++entries;
      if (!updated.insert(KeyOf(e)).second) ++badShapes;
      if (e.Label != edgeLabel(e.Protocol, e.DstPort, e.Count)) ++badShapes;
      last[KeyOf(e)] = e.Count;
    }
    std::set<std::string> removed;
    for (const std::string& key : d.RemoveEdgeKeys) {
      if (updated.count(key) || !removed.insert(key).second) ++badShapes;
    }
  }
  return last;
}

void CheckFinalEdgesMatchLastDrained(const RunResult& run,
                                     const std::map<std::string, std::int64_t>& last) {
  for (const SnapshotEdge& e : run.finalSnapshot.Edges) {
    const std::string key = edgeKey(run.finalSnapshot.Nodes[e.Source].ID,
                                    run.finalSnapshot.Nodes[e.Target].ID, e.Protocol, e.DstPort);
    auto it = last.find(key);
    ASSERT_NE(it, last.end()) << key;
    EXPECT_EQ(it->second, e.Count) << key;
  }
}

// A page that applied every drain in order holds exactly the final graph:
// no change was lost, and none arrived out of order.
void CheckAPageEndsAsTheGraph(const RunResult& run) {
  testing::PageModel page;
  for (const GraphDelta& d : run.drains) page.applyDelta(d);
  std::map<std::string, std::int64_t> counts;
  std::set<std::string> ids;
  const GraphSnapshot& state = run.finalSnapshot;
  for (const SnapshotEdge& e : state.Edges) {
    counts.emplace(
        edgeKey(state.Nodes[e.Source].ID, state.Nodes[e.Target].ID, e.Protocol, e.DstPort),
        e.Count);
  }
  for (const Node& n : state.Nodes) ids.insert(n.ID);
  EXPECT_EQ(page.countsByKey(), counts);
  EXPECT_EQ(page.nodeIds(), ids);
}

TEST(GraphConcurrency, NoChangeIsLostOrDoubledAndEdgeEndsExist) {
  RunResult run = RunEverythingAtOnce(/*withResets=*/false);
  EXPECT_EQ(run.snapshotFailures, 0);

  std::int64_t entries = 0;
  int badShapes = 0;
  auto last = CheckDrainShapes(run.drains, entries, badShapes);
  EXPECT_EQ(badShapes, 0);
  EXPECT_GT(entries, 0);
  EXPECT_LE(entries, run.packets);  // at most one entry per edge and drain
  CheckFinalEdgesMatchLastDrained(run, last);
  CheckAPageEndsAsTheGraph(run);

  // Without resets IDs are never reused: every journalled edge names nodes
  // announced in this or an earlier drain and not removed in an earlier one.
  std::set<std::string> announced;
  std::set<std::string> removed;
  std::map<std::string, int> keyRemovals;
  int badEnds = 0;
  int doubleRemovals = 0;
  for (const GraphDelta& d : run.drains) {
    for (const Node& n : d.AddNodes) {
      if (!announced.insert(n.ID).second) ++badEnds;
    }
    for (const Edge& e : d.UpdateEdges) {
      for (const std::string* id : {&e.Source, &e.Target}) {
        if (!announced.count(*id) || removed.count(*id)) ++badEnds;
      }
    }
    for (const std::string& id : d.RemoveNodeIDs) {
      if (!announced.count(id) || !removed.insert(id).second) ++doubleRemovals;
    }
    for (const std::string& key : d.RemoveEdgeKeys) ++keyRemovals[key];
  }
  EXPECT_EQ(badEnds, 0);
  EXPECT_EQ(doubleRemovals, 0);

  // The final graph is exactly what the journal announced and did not remove.
  std::set<std::string> live;
  for (const Node& n : run.finalSnapshot.Nodes) live.insert(n.ID);
  std::set<std::string> expected;
  for (const std::string& id : announced) {
    if (!removed.count(id)) expected.insert(id);
  }
  EXPECT_EQ(live, expected);
  EXPECT_GT(keyRemovals.size(), 0u) << "the pruner should have removed something";
}

TEST(GraphConcurrency, ResetsAmongEverythingElseKeepInvariants) {
  RunResult run = RunEverythingAtOnce(/*withResets=*/true);
  EXPECT_EQ(run.snapshotFailures, 0);
  EXPECT_GT(run.resets, 0);

  std::int64_t entries = 0;
  int badShapes = 0;
  auto last = CheckDrainShapes(run.drains, entries, badShapes);
  EXPECT_EQ(badShapes, 0);
  EXPECT_LE(entries, run.packets);
  CheckFinalEdgesMatchLastDrained(run, last);
}

}  // namespace
}  // namespace hostloom::graph
