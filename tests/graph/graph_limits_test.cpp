// A graph at its limits: the least recently updated edges make room, with
// their nodes once no edge names them, and are journalled as if pruned.
#include "graph/graph_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"
#include "log_capture.hpp"
#include "packet_record.hpp"
#include "test_clock.hpp"

namespace hostloom::graph {
namespace {

using std::chrono::seconds;

// One packet, one second after the one before: the edges' ages differ.
struct Step {
  const char* source;
  const char* target;
  // With the default port, a step on a known pair updates its edge; another port makes a second
  // edge between the same nodes.
  std::uint16_t port = 443;
};

struct LimitCase {
  const char* name;
  GraphLimits limits;
  std::vector<Step> steps;
  // Lists every edge pushed out over the whole case, so its size is also the expected
  // evictedEdges().
  std::vector<std::string> removedKeys;  // in the order removed
  std::vector<std::string> removedNodes;
  // Must be written in sorted order: it is compared with SortedKeys and searched with
  // binary_search.
  std::vector<std::string> remainingKeys;  // sorted
};

// Sorting makes the comparison independent of the order in which the snapshot lists its edges.
std::vector<std::string> SortedKeys(const GraphSnapshot& snapshot) {
  std::vector<std::string> keys;
  for (const SnapshotEdge& e : snapshot.Edges) {
    keys.push_back(
        edgeKey(snapshot.Nodes[e.Source].ID, snapshot.Nodes[e.Target].ID, e.Protocol, e.DstPort));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(GraphLimits, TheLeastRecentlyUpdatedEdgesMakeRoom) {
  const LimitCase cases[] = {
      {"a new edge past the edge limit takes the oldest, and its nodes",
       {.maxEdges = 2, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.3", "10.0.0.4"}, {"10.0.0.5", "10.0.0.6"}},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443"},
       {"node-1-10.0.0.1", "node-2-10.0.0.2"},
       {"node-3-10.0.0.3->node-4-10.0.0.4:TCP:443", "node-5-10.0.0.5->node-6-10.0.0.6:TCP:443"}},
      {"an update makes an edge young again",
       {.maxEdges = 2, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.2"},
        {"10.0.0.3", "10.0.0.4"},
        {"10.0.0.1", "10.0.0.2"},
        {"10.0.0.5", "10.0.0.6"}},
       {"node-3-10.0.0.3->node-4-10.0.0.4:TCP:443"},
       {"node-3-10.0.0.3", "node-4-10.0.0.4"},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443", "node-5-10.0.0.5->node-6-10.0.0.6:TCP:443"}},
      {"a node that keeps another edge stays",
       {.maxEdges = 2, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}, {"10.0.0.4", "10.0.0.5"}},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443"},
       {"node-2-10.0.0.2"},
       {"node-1-10.0.0.1->node-3-10.0.0.3:TCP:443", "node-4-10.0.0.4->node-5-10.0.0.5:TCP:443"}},
      {"new nodes past the node limit take the oldest edges until a node is free",
       {.maxEdges = 100, .maxNodes = 3},
       {{"10.0.0.1", "10.0.0.2"},
        {"10.0.0.2", "10.0.0.1", 53},
        {"10.0.0.1", "10.0.0.3"},
        {"10.0.0.4", "10.0.0.1"}},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443", "node-2-10.0.0.2->node-1-10.0.0.1:TCP:53"},
       {"node-2-10.0.0.2"},
       {"node-1-10.0.0.1->node-3-10.0.0.3:TCP:443", "node-4-10.0.0.4->node-1-10.0.0.1:TCP:443"}},
      {"the packet's own node stays when its last edge makes room",
       {.maxEdges = 1, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443"},
       {"node-2-10.0.0.2"},
       {"node-1-10.0.0.1->node-3-10.0.0.3:TCP:443"}},
      {"a self edge and its node",
       {.maxEdges = 1, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.1"}, {"10.0.0.2", "10.0.0.3"}},
       {"node-1-10.0.0.1->node-1-10.0.0.1:TCP:443"},
       {"node-1-10.0.0.1"},
       {"node-2-10.0.0.2->node-3-10.0.0.3:TCP:443"}},
      {"packets on known edges remove nothing",
       {.maxEdges = 1, .maxNodes = 2},
       {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}},
       {},
       {},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443"}},
      {"a removed address comes back with a new number",
       {.maxEdges = 1, .maxNodes = 100},
       {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.3", "10.0.0.4"}, {"10.0.0.1", "10.0.0.2"}},
       {"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443", "node-3-10.0.0.3->node-4-10.0.0.4:TCP:443"},
       {"node-1-10.0.0.1", "node-2-10.0.0.2", "node-3-10.0.0.3", "node-4-10.0.0.4"},
       {"node-5-10.0.0.1->node-6-10.0.0.2:TCP:443"}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock and graph for each case, so node numbers start at 1 and the eviction count at 0.
    TestClock clock;
    Graph graph([&clock] { return clock.now(); }, c.limits);
    for (const Step& step : c.steps) {
      // Without this step edges would share a time, and which one is the oldest would not be
      // settled by age.
      clock.advance(seconds(1));
      const PacketInfo packet = testing::PacketRecord(step.source, step.target, "TCP", step.port);
      graph.ProcessPacketBatch({&packet, 1});
      // Checked after each packet, not only at the end, since the limits must hold after every
      // batch.
      EXPECT_LE(graph.edgeCount(), c.limits.maxEdges);
      EXPECT_LE(graph.nodeCount(), c.limits.maxNodes);
    }
    const GraphDelta delta = graph.GetAndClearDeltas();
    // Removed and made again in one drain is an update only, as for a prune.
    std::vector<std::string> expectedKeys;
    for (const std::string& key : c.removedKeys) {
      if (!std::binary_search(c.remainingKeys.begin(), c.remainingKeys.end(), key)) {
        expectedKeys.push_back(key);
      }
    }
    EXPECT_EQ(delta.RemoveEdgeKeys, expectedKeys);
    // The single drain covers the whole case, so a node both added and removed in it is still
    // listed as removed; the same holds for edges that were never sent to anyone.
    EXPECT_EQ(delta.RemoveNodeIDs, c.removedNodes);
    EXPECT_EQ(SortedKeys(graph.CopySnapshot()), c.remainingKeys);
    EXPECT_EQ(graph.evictedEdges(), c.removedKeys.size());
  }
}

TEST(GraphLimits, RemovalsReachTheNextDrainAsAPruneWould) {
  TestClock clock;
  Graph graph([&clock] { return clock.now(); }, GraphLimits{.maxEdges = 2, .maxNodes = 100});
  const PacketInfo first = testing::PacketRecord("10.0.0.1", "10.0.0.2", "TCP", 443);
  const PacketInfo second = testing::PacketRecord("10.0.0.1", "10.0.0.3", "UDP", 53);
  graph.ProcessPacketBatch({&first, 1});
  clock.advance(seconds(1));
  graph.ProcessPacketBatch({&second, 1});
  (void)graph.GetAndClearDeltas();

  clock.advance(seconds(1));
  // Its target is already known, so one node is added, with number 4 after the three before it. It
  // is the third edge where 2 are allowed, and the edge of the first packet is the oldest.
  const PacketInfo third = testing::PacketRecord("10.0.0.4", "10.0.0.1", "TCP", 22);
  graph.ProcessPacketBatch({&third, 1});
  const GraphDelta delta = graph.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 1u);
  EXPECT_EQ(delta.AddNodes[0].ID, "node-4-10.0.0.4");
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(delta.UpdateEdges[0].Label, "TCP:22 (1)");
  EXPECT_EQ(delta.RemoveEdgeKeys,
            std::vector<std::string>{"node-1-10.0.0.1->node-2-10.0.0.2:TCP:443"});
  EXPECT_EQ(delta.RemoveNodeIDs, std::vector<std::string>{"node-2-10.0.0.2"});
  // The removals were handed over once; a second drain must not repeat them.
  EXPECT_TRUE(graph.GetAndClearDeltas().empty());
}

TEST(GraphLimits, PruneAndResetKeepTheOrderRight) {
  // After a prune the recency order is rebuilt from what is left, and after a
  // reset it starts empty; in both the oldest edge is still the one to go.
  TestClock clock;
  Graph graph([&clock] { return clock.now(); }, GraphLimits{.maxEdges = 2, .maxNodes = 100});
  // The first argument is the time since the step before, not a time on the clock; the t= notes
  // below give the running sum.
  auto send = [&](int after, const char* source, const char* target) {
    clock.advance(seconds(after));
    const PacketInfo packet = testing::PacketRecord(source, target, "TCP", 443);
    graph.ProcessPacketBatch({&packet, 1});
  };
  send(6, "10.0.0.1", "10.0.0.2");  // t=6
  send(6, "10.0.0.3", "10.0.0.4");  // t=12
  send(6, "10.0.0.5", "10.0.0.6");  // t=18: the first goes
  send(6, "10.0.0.3", "10.0.0.4");  // t=24: the second is young again
  clock.advance(seconds(7));
  // At t=31 the third edge is 13 seconds old and goes, while the second, renewed at t=24, is 7
  // seconds old and stays. One edge is left, so the next send fits without an eviction.
  graph.RemoveStaleEdges();          // t=31: the third (t=18) is stale
  send(6, "10.0.0.7", "10.0.0.8");   // t=37: fits
  // Edges from t=24 and t=37 fill the limit, so the older has to go. That comes out right only if
  // the pruned edge no longer holds a place in the order.
  send(6, "10.0.0.9", "10.0.0.10");  // t=43: the second (t=24) goes
  EXPECT_EQ(SortedKeys(graph.CopySnapshot()),
            (std::vector<std::string>{"node-7-10.0.0.7->node-8-10.0.0.8:TCP:443",
                                      "node-9-10.0.0.9->node-10-10.0.0.10:TCP:443"}));
  graph.Reset();
  send(1, "10.0.0.1", "10.0.0.2");
  send(1, "10.0.0.3", "10.0.0.4");
  send(1, "10.0.0.5", "10.0.0.6");
  // Node numbers start again at 1 after the reset, so the second and third sends get 3 to 6, and
  // the first send's edge is the one pushed out.
  EXPECT_EQ(SortedKeys(graph.CopySnapshot()),
            (std::vector<std::string>{"node-3-10.0.0.3->node-4-10.0.0.4:TCP:443",
                                      "node-5-10.0.0.5->node-6-10.0.0.6:TCP:443"}));
  // One eviction at t=18, one at t=43 and one after the reset. The edge pruned at t=31 is not
  // counted.
  EXPECT_EQ(graph.evictedEdges(), 3u) << "counted since the graph was made, through resets";
}

TEST(GraphLimits, LogsWhenTheLimitIsFirstReachedAndOnceAMinuteWhileItLasts) {
  testing::LogCapture log;
  TestClock clock;
  Graph graph([&clock] { return clock.now(); }, GraphLimits{.maxEdges = 1, .maxNodes = 100});
  // One new edge every 10 s: each removes the one before.
  for (int i = 0; i < 14; ++i) {
    clock.advance(seconds(10));
    // A new target each time makes a new edge each time, while the source stays the same node.
    const PacketInfo packet =
        testing::PacketRecord("10.0.0.1", "10.0.1." + std::to_string(i), "TCP", 443);
    graph.ProcessPacketBatch({&packet, 1});
  }
  // The edges come at 10 s, 20 s and so on up to 140 s. The first fits, so the limit is first
  // reached at 20 s. The line at 80 s counts the evictions from 20 s to 80 s, which are 7 and
  // include the one already announced; the line at 140 s counts the 6 from 90 s on.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Graph limit reached (1 edges): removing the least recently updated",
                             "Graph limit: 7 edges removed in the last minute",
                             "Graph limit: 6 edges removed in the last minute"}));

  // Two quiet minutes end the spell; a reset ends it too. The node limit
  // names nodes.
  clock.advance(std::chrono::minutes(2));
  const PacketInfo late = testing::PacketRecord("10.0.0.2", "10.0.0.3", "TCP", 443);
  graph.ProcessPacketBatch({&late, 1});
  // The late packet pushes out the edge left from the loop. As the spell had ended, this is
  // announced as a new first time, not added to a minute's sum.
  EXPECT_EQ(log.count("Graph limit reached (1 edges): removing the least recently updated"), 2u);

  Graph byNodes([&clock] { return clock.now(); }, GraphLimits{.maxEdges = 100, .maxNodes = 2});
  const PacketInfo one = testing::PacketRecord("10.0.0.1", "10.0.0.2", "TCP", 443);
  const PacketInfo two = testing::PacketRecord("10.0.0.3", "10.0.0.4", "TCP", 443);
  byNodes.ProcessPacketBatch({&one, 1});
  // Both ends are new while the 2 allowed nodes are taken, so the first edge goes with both its
  // nodes. The capture still holds the other graph's lines, but those say "(1 edges)" and cannot
  // match the text looked for here.
  byNodes.ProcessPacketBatch({&two, 1});
  EXPECT_TRUE(log.contains("Graph limit reached (2 nodes): removing the least recently updated"));
}

}  // namespace
}  // namespace hostloom::graph
