// Full snapshots come from the mirror the journal keeps, not from the
// tables: they must still show the graph exactly as it is, whenever they are
// copied, and never wait for the main lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/address_text.hpp"
#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"
#include "graph_main_lock.hpp"
#include "packet_record.hpp"
#include "test_clock.hpp"

namespace hostloom::graph {
namespace {

using std::chrono::seconds;

// The graph as the folding rules define it, kept by hand: what every
// snapshot must show.
class ReferenceGraph {
 public:
  void fold(const PacketInfo& info, GraphClock::time_point now) {
    // Keyed on the texts, as the folding rules put it.
    const std::string& source = nodeFor(ipText(info.SrcIP), macText(info.SrcMAC));
    const std::string& target = nodeFor(ipText(info.DstIP), macText(info.DstMAC));
    Edge& edge = edges_[edgeKey(source, target, protocolName(info.Protocol), info.DstPort)];
    edge.Count += info.Count;
    edge.LastUpdated = now;
    edge.Source = source;
    edge.Target = target;
  }
  void prune(GraphClock::time_point now) {
    std::map<std::string, bool> named;
    std::erase_if(edges_, [&](const auto& entry) {
      if (now - entry.second.LastUpdated > seconds(10)) return true;
      named[entry.second.Source] = named[entry.second.Target] = true;
      return false;
    });
    std::erase_if(nodes_, [&](const auto& entry) { return !named.count(entry.second.ID); });
  }
  void reset() { *this = ReferenceGraph{}; }

  // ID -> MAC, and edge key -> count: what a page can see.
  std::map<std::string, std::string> macsById() const {
    std::map<std::string, std::string> out;
    for (const auto& [address, node] : nodes_) out[node.ID] = node.MAC;
    return out;
  }
  std::map<std::string, std::int64_t> countsByKey() const {
    std::map<std::string, std::int64_t> out;
    for (const auto& [key, edge] : edges_) out[key] = edge.Count;
    return out;
  }

 private:
  const std::string& nodeFor(const std::string& address, const std::string& mac) {
    auto [found, created] = nodes_.try_emplace(address);
    Node& node = found->second;
    if (created) node = Node{nodeId(++counter_, address), address, mac};
    if (node.MAC.empty()) node.MAC = mac;
    return node.ID;
  }

  std::int64_t counter_ = 0;
  std::map<std::string, Node> nodes_;  // by address
  std::map<std::string, Edge> edges_;  // by key
};

std::map<std::string, std::string> MacsById(const GraphSnapshot& snapshot) {
  std::map<std::string, std::string> out;
  for (const Node& node : snapshot.Nodes) out[node.ID] = node.MAC;
  return out;
}

std::map<std::string, std::int64_t> CountsByKey(const GraphSnapshot& snapshot) {
  std::map<std::string, std::int64_t> out;
  for (const SnapshotEdge& e : snapshot.Edges) {
    out[edgeKey(snapshot.Nodes.at(e.Source).ID, snapshot.Nodes.at(e.Target).ID, e.Protocol,
                e.DstPort)] = e.Count;
  }
  return out;
}

std::vector<PacketInfo> RandomBatch(std::mt19937& rng) {
  static const char* kHosts[] = {"10.0.0.1",    "10.0.0.2",    "192.0.2.4",
                                 "2001:db8::6", "2001:db8::7", "198.51.100.8"};
  static const char* kMacs[] = {"", "", "02:00:00:00:00:01", "02:00:00:00:00:02"};
  static const char* kProtocols[] = {"TCP", "UDP"};
  static const std::uint16_t kPorts[] = {53, 443};
  std::vector<PacketInfo> batch(std::uniform_int_distribution<int>(1, 12)(rng));
  for (PacketInfo& record : batch) {
    record = testing::PacketRecord(kHosts[rng() % 6], kHosts[rng() % 6], kProtocols[rng() % 2],
                                   kPorts[rng() % 2])
                 .macs(kMacs[rng() % 4], kMacs[rng() % 4])
                 .count(1 + static_cast<std::int64_t>(rng() % 3));
  }
  return batch;
}

TEST(GraphSnapshot, ShowsTheGraphAsItIsWhateverTheDrainsAndResetsBetween) {
  // Snapshots taken between every step of a random script: batches (with
  // hardware addresses learnt late), drains, prunes, resets and clock moves,
  // several steps of each kind falling between two drains or none.
  std::mt19937 rng(20261216);
  TestClock clock;
  Graph graph([&clock] { return clock.now(); });
  ReferenceGraph reference;
  int stepsChecked = 0;
  for (int step = 0; step < 1500; ++step) {
    switch (rng() % 8) {
      case 0:
        // A period no page sees is drained without forming its delta.
        if (rng() % 2 == 0) {
          (void)graph.GetAndClearDeltas();
        } else {
          graph.DropDeltas();
        }
        break;
      case 1:
        clock.advance(seconds(rng() % 8));
        graph.RemoveStaleEdges();
        reference.prune(clock.now());
        break;
      case 2:
        if (rng() % 10 == 0) {
          graph.Reset();
          reference.reset();
        }
        break;
      default: {
        const std::vector<PacketInfo> batch = RandomBatch(rng);
        graph.ProcessPacketBatch(batch);
        for (const PacketInfo& record : batch) reference.fold(record, clock.now());
      }
    }
    if (rng() % 2 == 0) continue;  // not every step is looked at
    const GraphSnapshot snapshot = graph.CopySnapshot();
    ASSERT_EQ(MacsById(snapshot), reference.macsById()) << "step " << step;
    ASSERT_EQ(CountsByKey(snapshot), reference.countsByKey()) << "step " << step;
    ASSERT_EQ(snapshot.Nodes.size(), graph.nodeCount());
    ASSERT_EQ(snapshot.Edges.size(), graph.edgeCount());
    ++stepsChecked;
  }
  EXPECT_GT(stepsChecked, 500);
}

TEST(GraphSnapshot, ADroppedDeltaLeavesTheNextDeltasAsAFormedOneWould) {
  // Two graphs fed alike; one forms every other delta, the other drops it.
  std::mt19937 rng(20261231);
  TestClock clock;
  Graph formed([&clock] { return clock.now(); });
  Graph dropped([&clock] { return clock.now(); });
  for (int period = 0; period < 300; ++period) {
    const int batches = static_cast<int>(rng() % 4);
    for (int b = 0; b < batches; ++b) {
      const std::vector<PacketInfo> batch = RandomBatch(rng);
      formed.ProcessPacketBatch(batch);
      dropped.ProcessPacketBatch(batch);
    }
    if (rng() % 7 == 0) {
      clock.advance(seconds(rng() % 12));
      formed.RemoveStaleEdges();
      dropped.RemoveStaleEdges();
    }
    const GraphDelta delta = formed.GetAndClearDeltas();
    if (period % 2 == 0) {
      dropped.DropDeltas();
      continue;
    }
    const GraphDelta same = dropped.GetAndClearDeltas();
    ASSERT_EQ(same.AddNodes, delta.AddNodes) << "period " << period;
    ASSERT_EQ(same.UpdateEdges, delta.UpdateEdges) << "period " << period;
    ASSERT_EQ(same.RemoveNodeIDs, delta.RemoveNodeIDs) << "period " << period;
    ASSERT_EQ(same.RemoveEdgeKeys, delta.RemoveEdgeKeys) << "period " << period;
    ASSERT_EQ(CountsByKey(dropped.CopySnapshot()), CountsByKey(formed.CopySnapshot()));
  }
}

TEST(GraphSnapshot, CopyDoesNotWaitForTheMainLock) {
  Graph graph;
  const PacketInfo packet = testing::PacketRecord("192.0.2.10", "198.51.100.7", "TCP", 443);
  graph.ProcessPacketBatch({&packet, 1});
  GraphSnapshot snapshot;
  {
    const testing::GraphMainLock held(graph);
    snapshot = graph.CopySnapshot();  // would deadlock if it took the lock
  }
  EXPECT_EQ(snapshot.Edges.size(), 1u);
}

TEST(GraphSnapshot, ACopyMadeBeforeABatchsRecordsIsOlderThanTheBatch) {
  // The clock is read inside the batch, with the main lock held and before
  // the first record; a copy made there shows none of the batch, so the
  // change count must move on past it once the batch is done.
  Graph* self = nullptr;
  GraphSnapshot inside;
  bool copyInside = false;
  Graph graph([&] {
    if (copyInside) inside = self->CopySnapshot();
    return GraphClock::now();
  });
  self = &graph;
  const PacketInfo first = testing::PacketRecord("192.0.2.10", "198.51.100.7", "TCP", 443);
  graph.ProcessPacketBatch({&first, 1});
  copyInside = true;
  const PacketInfo second = testing::PacketRecord("192.0.2.10", "203.0.113.9", "UDP", 53);
  graph.ProcessPacketBatch({&second, 1});

  EXPECT_EQ(inside.Edges.size(), 1u);
  EXPECT_NE(inside.Changes, graph.changeCount());
  EXPECT_EQ(graph.CopySnapshot().Edges.size(), 2u);
}

TEST(GraphSnapshot, EdgesCarryTheWallClockOfTheirFirstAndLatestPacket) {
  using std::chrono::hours;
  TestClock clock;
  WallClock::time_point wall{hours(500'000)};
  Graph graph([&] { return clock.now(); }, {}, [&] { return wall; });
  const PacketInfo packet = testing::PacketRecord("192.0.2.10", "198.51.100.7", "TCP", 443);
  const auto send = [&](hours wallAt) {
    wall = WallClock::time_point{wallAt};
    graph.ProcessPacketBatch({&packet, 1});
  };
  const auto times = [&] {
    const GraphSnapshot snapshot = graph.CopySnapshot();
    EXPECT_EQ(snapshot.Edges.size(), 1u);
    if (snapshot.Edges.empty()) return std::pair<hours, hours>{};
    return std::pair{std::chrono::floor<hours>(snapshot.Edges[0].FirstSeen.time_since_epoch()),
                     std::chrono::floor<hours>(snapshot.Edges[0].LastSeen.time_since_epoch())};
  };
  struct Step {
    const char* name;
    hours wallAt;
    bool drainFirst;
    bool pruneFirst;  // the edge goes stale and is pruned, then comes back
    std::pair<hours, hours> expected;
  };
  const Step steps[] = {
      {"first packet", hours(1), false, false, {hours(1), hours(1)}},
      {"same generation", hours(2), false, false, {hours(1), hours(2)}},
      {"after a drain", hours(3), true, false, {hours(1), hours(3)}},
      {"two drains on", hours(4), true, false, {hours(1), hours(4)}},
      {"made again after a prune", hours(5), true, true, {hours(5), hours(5)}},
      {"later again", hours(6), false, false, {hours(5), hours(6)}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.pruneFirst) {
      clock.advance(seconds(11));
      graph.RemoveStaleEdges();
    }
    if (step.drainFirst) (void)graph.GetAndClearDeltas();
    send(step.wallAt);
    EXPECT_EQ(times(), step.expected);  // from the live journal
    (void)graph.GetAndClearDeltas();
    EXPECT_EQ(times(), step.expected);  // from the mirror alone
  }
}

}  // namespace
}  // namespace hostloom::graph
