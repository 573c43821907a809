#include "graph/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/address_text.hpp"
#include "common/packet_info.hpp"
#include "graph/graph_types.hpp"
#include "graph/node_bytes.hpp"
#include "graph/text_forms.hpp"
#include "graph_main_lock.hpp"
#include "packet_record.hpp"
#include "test_clock.hpp"

namespace hostloom::graph {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr char kA[] = "192.0.2.10";
constexpr char kB[] = "198.51.100.7";
constexpr char kC[] = "203.0.113.9";
constexpr char kMacA[] = "00:11:22:33:44:55";
constexpr char kMacB[] = "66:77:88:99:aa:bb";

// The source port comes last, so a test that sets it must also pass the count and both MACs. Left
// out, the count is 1 and the MACs are empty, which the graph takes as not known.
PacketInfo Packet(std::string src, std::string dst, std::string protocol, std::uint16_t dstPort,
                  std::int64_t count = 1, std::string srcMac = "", std::string dstMac = "",
                  std::uint16_t srcPort = 50000) {
  return testing::PacketRecord(std::move(src), std::move(dst), std::move(protocol), dstPort)
      .srcPort(srcPort)
      .macs(std::move(srcMac), std::move(dstMac))
      .count(count);
}

class GraphTest : public ::testing::Test {
 protected:
  TestClock clock_;
  // Declared after clock_ because the lambda reads the clock through this: members are built in
  // order of declaration and destroyed in reverse, so the clock outlives the graph.
  Graph graph_{[this] { return clock_.now(); }};

  // Passes the packet as a view of length 1, so a single packet takes the same path as a batch. A
  // temporary argument lives until the call has returned.
  void Send(const PacketInfo& info) { graph_.ProcessPacketBatch({&info, 1}); }
  void Send(const std::vector<PacketInfo>& batch) { graph_.ProcessPacketBatch(batch); }

  // The snapshot's edges in the form the page sees: key -> count.
  std::vector<std::pair<std::string, std::int64_t>> EdgesByKey() {
    GraphSnapshot snap = graph_.CopySnapshot();
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& e : snap.Edges) {
      // Source and Target of a snapshot edge are positions in snap.Nodes, not IDs. Looking them up
      // with at() makes an index outside the snapshot throw.
      out.emplace_back(
          edgeKey(snap.Nodes.at(e.Source).ID, snap.Nodes.at(e.Target).ID, e.Protocol, e.DstPort),
          e.Count);
    }
    // Sorted by key, so that callers can compare with a fixed list whatever order the snapshot has
    // its edges in.
    std::sort(out.begin(), out.end());
    return out;
  }

  // IDs are ordered as text, so node-10 would come before node-2; a test that indexes the result
  // must allow for that once numbers reach two digits.
  std::vector<Node> SortedNodes() {
    std::vector<Node> nodes = graph_.CopySnapshot().Nodes;
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.ID < b.ID; });
    return nodes;
  }
};

// An edge from the journal holds the node IDs themselves, so unlike a snapshot edge it needs no
// node list to form its key.
std::string KeyOf(const Edge& e) {
  return edgeKey(e.Source, e.Target, e.Protocol, e.DstPort);
}

TEST_F(GraphTest, FirstPacketCreatesBothNodesAndOneEdge) {
  Send(Packet(kA, kB, "TCP", 443));

  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 2u);
  // The source is numbered before the destination, and AddNodes keeps that order.
  EXPECT_EQ(delta.AddNodes[0], (Node{"node-1-192.0.2.10", kA, ""}));
  EXPECT_EQ(delta.AddNodes[1], (Node{"node-2-198.51.100.7", kB, ""}));
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  // The clock has not moved since the send, so the stamp must equal now() exactly.
  EXPECT_EQ(delta.UpdateEdges[0], (Edge{"node-1-192.0.2.10", "node-2-198.51.100.7", "TCP:443 (1)",
                                        clock_.now(), "TCP", 443, 1}));
  EXPECT_TRUE(delta.RemoveNodeIDs.empty());
  EXPECT_TRUE(delta.RemoveEdgeKeys.empty());
  EXPECT_EQ(graph_.nodeCount(), 2u);
  EXPECT_EQ(graph_.edgeCount(), 1u);
  EXPECT_EQ(EdgesByKey(), (std::vector<std::pair<std::string, std::int64_t>>{
                              {"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443", 1}}));
}

TEST_F(GraphTest, SourcePortTakesNoPartAndTheEdgeIsJournalledOnceWithItsLastCount) {
  // Three packets in two batches differ only in source port. They share one key, so the edge
  // counts 1 + 1 + 1 = 3 and the journal holds one entry with the final state, not one per packet.
  Send(Packet(kA, kB, "TCP", 443, 1, "", "", 50001));
  Send(
      {Packet(kA, kB, "TCP", 443, 1, "", "", 50002), Packet(kA, kB, "TCP", 443, 1, "", "", 50003)});

  GraphDelta delta = graph_.GetAndClearDeltas();
  EXPECT_EQ(delta.AddNodes.size(), 2u);
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(delta.UpdateEdges[0].Count, 3);
  EXPECT_EQ(delta.UpdateEdges[0].Label, "TCP:443 (3)");
  EXPECT_EQ(KeyOf(delta.UpdateEdges[0]), "node-1-192.0.2.10->node-2-198.51.100.7:TCP:443");
  EXPECT_EQ(graph_.edgeCount(), 1u);
  EXPECT_EQ(EdgesByKey().at(0).second, 3);
}

// Bytes are summed per edge as packets are, and reach the journal, the
// snapshot and a host's volume (its lines' sum, a line to itself once).
TEST_F(GraphTest, EdgesSumTheBytesOfTheirPacketsAndHostsTheirEdges) {
  Send({testing::PacketRecord(kA, kB, "TCP", 443).bytes(60),
        testing::PacketRecord(kA, kB, "TCP", 443).bytes(1500),
        testing::PacketRecord(kB, kA, "TCP", 50000).bytes(52),
        testing::PacketRecord(kC, kC, "UDP", 5353).bytes(100).count(2)});

  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.UpdateEdges.size(), 3u);
  EXPECT_EQ(delta.UpdateEdges[0].Bytes, 1560u);
  EXPECT_EQ(delta.UpdateEdges[0].Count, 2);
  EXPECT_EQ(delta.UpdateEdges[1].Bytes, 52u);
  EXPECT_EQ(delta.UpdateEdges[2].Bytes, 100u);

  Send(testing::PacketRecord(kA, kB, "TCP", 443).bytes(40));
  EXPECT_EQ(graph_.GetAndClearDeltas().UpdateEdges.at(0).Bytes, 1600u);

  const GraphSnapshot snapshot = graph_.CopySnapshot();
  const std::vector<std::uint64_t> hostBytes = nodeBytes(snapshot);
  ASSERT_EQ(hostBytes.size(), snapshot.Nodes.size());
  for (std::size_t i = 0; i < snapshot.Nodes.size(); ++i) {
    const std::string& name = snapshot.Nodes[i].Name;
    SCOPED_TRACE(name);
    EXPECT_EQ(hostBytes[i], name == kC ? 100u : 1652u);
  }
  for (const SnapshotEdge& e : snapshot.Edges) {
    EXPECT_EQ(e.Bytes, e.DstPort == 443 ? 1600u : e.DstPort == 50000 ? 52u : 100u);
  }
}

struct SecondPacketCase {
  const char* name;
  PacketInfo second;
  std::string expectedKey;  // the second packet's edge
  // edges in the whole graph after both packets: 2 if the second made its own, 1 if it fell on the
  // first
  std::size_t edges;
};

TEST_F(GraphTest, ReplyProtocolAndPortEachMakeTheirOwnEdge) {
  const SecondPacketCase cases[] = {
      {"reply", Packet(kB, kA, "TCP", 51000), "node-2-198.51.100.7->node-1-192.0.2.10:TCP:51000",
       2},
      {"other protocol", Packet(kA, kB, "UDP", 443),
       "node-1-192.0.2.10->node-2-198.51.100.7:UDP:443", 2},
      {"other port", Packet(kA, kB, "TCP", 80), "node-1-192.0.2.10->node-2-198.51.100.7:TCP:80", 2},
      {"same edge", Packet(kA, kB, "TCP", 443, 1, "", "", 9),
       "node-1-192.0.2.10->node-2-198.51.100.7:TCP:443", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the numbering and drops the edges of the previous case; without it the edge totals
    // would add up from case to case.
    graph_.Reset();
    Send(Packet(kA, kB, "TCP", 443));
    // Discards the creation of both nodes and the first edge, so the next drain shows the second
    // packet's effect alone.
    graph_.GetAndClearDeltas();
    Send(c.second);
    GraphDelta delta = graph_.GetAndClearDeltas();
    EXPECT_TRUE(delta.AddNodes.empty());
    ASSERT_EQ(delta.UpdateEdges.size(), 1u);
    EXPECT_EQ(KeyOf(delta.UpdateEdges[0]), c.expectedKey);
    EXPECT_EQ(graph_.nodeCount(), 2u);
    EXPECT_EQ(graph_.edgeCount(), c.edges);
  }
}

TEST_F(GraphTest, SelfEdgeUsesOneNode) {
  // The source creates the node and the destination, having the same address, finds it again, so
  // the number 2 is not used up.
  Send(Packet(kA, kA, "UDP", 53));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 1u);
  EXPECT_EQ(delta.AddNodes[0].ID, "node-1-192.0.2.10");
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(delta.UpdateEdges[0].Source, "node-1-192.0.2.10");
  EXPECT_EQ(delta.UpdateEdges[0].Target, "node-1-192.0.2.10");
  EXPECT_EQ(graph_.nodeCount(), 1u);
}

struct MacCase {
  const char* name;
  std::vector<PacketInfo> packets;  // the first creates kA and kB without MACs
  std::string macA;
  std::string macB;
  // new hosts only: filling in a MAC does not count, so this is 1 just where kC appears
  std::size_t addNodesAfterFirst;
  // distinct edges, not packets: two later packets on one edge still give 1
  std::size_t edgesUpdatedAfterFirst;
};

TEST_F(GraphTest, MacIsFilledInOnceWithoutJournalEntry) {
  const MacCase cases[] = {
      {"as source",
       {Packet(kA, kB, "TCP", 443), Packet(kA, kB, "TCP", 443, 1, kMacA, "")},
       kMacA,
       "",
       0,
       1},
      {"as destination",
       {Packet(kA, kB, "TCP", 443), Packet(kB, kA, "TCP", 1, 1, "", kMacA)},
       kMacA,
       "",
       0,
       1},
      {"never replaced",
       {Packet(kA, kB, "TCP", 443), Packet(kA, kB, "TCP", 443, 1, kMacA, kMacB),
        Packet(kA, kB, "TCP", 443, 1, kMacB, kMacA)},
       kMacA,
       kMacB,
       0,
       1},
      {"empty does not erase",
       {Packet(kA, kB, "TCP", 443, 1, kMacA, kMacB), Packet(kA, kB, "TCP", 443)},
       kMacA,
       kMacB,
       0,
       1},
      {"via a third host",
       {Packet(kA, kB, "TCP", 443), Packet(kC, kA, "TCP", 22, 1, "", kMacA)},
       kMacA,
       "",
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graph_.Reset();
    Send(c.packets.front());
    GraphDelta first = graph_.GetAndClearDeltas();
    ASSERT_EQ(first.AddNodes.size(), 2u);
    EXPECT_EQ(first.AddNodes[0].MAC, macText(c.packets.front().SrcMAC));
    Send(std::vector<PacketInfo>(c.packets.begin() + 1, c.packets.end()));
    GraphDelta later = graph_.GetAndClearDeltas();
    EXPECT_EQ(later.AddNodes.size(), c.addNodesAfterFirst);
    EXPECT_EQ(later.UpdateEdges.size(), c.edgesUpdatedAfterFirst);
    for (const Node& n : graph_.CopySnapshot().Nodes) {
      if (n.Name == kA) {
        EXPECT_EQ(n.MAC, c.macA);
      }
      if (n.Name == kB) {
        EXPECT_EQ(n.MAC, c.macB);
      }
    }
  }
}

TEST_F(GraphTest, NewNodeJournalledAsCreatedBeforeSelfFillIn) {
  // One address is both ends, with an empty source MAC and kMacA as destination MAC. The node is
  // created from the source side and copied to the journal, then the destination side fills in the
  // MAC on the live node. The journal's copy is not touched, so the two differ until something
  // else announces the MAC.
  Send(Packet(kA, kA, "TCP", 1, 1, "", kMacA));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 1u);
  EXPECT_EQ(delta.AddNodes[0].MAC, "");  // the copy appended in step 2
  EXPECT_EQ(graph_.CopySnapshot().Nodes.at(0).MAC, kMacA);
}

TEST_F(GraphTest, CountIsAddedWhole) {
  // One packet record can stand for several packets: its count is added as a whole, giving 5 and
  // then 5 + 5 = 10. The label is rebuilt each time, and the count goes on across the drain in
  // between, so an update carries the total and not the increase.
  Send(Packet(kA, kB, "TCP", 443, 5));
  GraphDelta first = graph_.GetAndClearDeltas();
  ASSERT_EQ(first.UpdateEdges.size(), 1u);
  EXPECT_EQ(first.UpdateEdges[0].Count, 5);
  EXPECT_EQ(first.UpdateEdges[0].Label, "TCP:443 (5)");
  Send(Packet(kA, kB, "TCP", 443, 5));
  GraphDelta second = graph_.GetAndClearDeltas();
  ASSERT_EQ(second.UpdateEdges.size(), 1u);
  EXPECT_EQ(second.UpdateEdges[0].Count, 10);
  EXPECT_EQ(second.UpdateEdges[0].Label, "TCP:443 (10)");
}

TEST_F(GraphTest, EmptyBatchChangesNothing) {
  Send(Packet(kA, kB, "TCP", 443));
  graph_.GetAndClearDeltas();
  graph_.ProcessPacketBatch({});
  // The journal was drained just before, so an entry here could come only from the empty batch.
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
  EXPECT_EQ(graph_.nodeCount(), 2u);  // the main lock was released
  EXPECT_EQ(EdgesByKey().at(0).second, 1);
}

TEST_F(GraphTest, SecondDrainWithoutPacketsIsEmpty) {
  Send(Packet(kA, kB, "TCP", 443));
  EXPECT_FALSE(graph_.GetAndClearDeltas().empty());
  GraphDelta second = graph_.GetAndClearDeltas();
  EXPECT_TRUE(second.AddNodes.empty());
  EXPECT_TRUE(second.UpdateEdges.empty());
  EXPECT_TRUE(second.RemoveNodeIDs.empty());
  EXPECT_TRUE(second.RemoveEdgeKeys.empty());
}

TEST_F(GraphTest, NodesOfOneBatchAreNumberedInOrder) {
  // Numbers run on through the batch, source before destination in each packet: 1 and 2 for the
  // first, 3 and 4 for the second.
  Send({Packet(kA, kB, "TCP", 443), Packet(kC, "2001:db8::5", "UDP", 53)});
  GraphDelta delta = graph_.GetAndClearDeltas();
  std::vector<std::string> ids;
  for (const Node& n : delta.AddNodes) ids.push_back(n.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"node-1-192.0.2.10", "node-2-198.51.100.7",
                                           "node-3-203.0.113.9", "node-4-2001:db8::5"}));
}

TEST_F(GraphTest, EdgesAreStampedWithTheClockOfTheirLatestBatch) {
  Send(Packet(kA, kB, "TCP", 443));
  EXPECT_EQ(graph_.GetAndClearDeltas().UpdateEdges.at(0).LastUpdated, clock_.now());
  // Journals the edge at the old time. The send three seconds later must overwrite the stamp in
  // that same entry, leaving one update with the newer time.
  Send(Packet(kA, kB, "TCP", 443));
  clock_.advance(seconds(3));
  Send(Packet(kA, kB, "TCP", 443));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(delta.UpdateEdges[0].LastUpdated, clock_.now());
}

TEST_F(GraphTest, DrainDoesNotWaitForTheMainLock) {
  Send(Packet(kA, kB, "TCP", 443));
  GraphDelta delta;
  {
    const testing::GraphMainLock held(graph_);
    delta = graph_.GetAndClearDeltas();  // would deadlock if it took mutex
  }
  EXPECT_EQ(delta.UpdateEdges.size(), 1u);
}

TEST_F(GraphTest, SnapshotEdgesIndexTheSnapshotNodes) {
  // Covers both directions between two hosts and a self-edge on a third, which makes three nodes
  // and three edges. The self-edge has the same index at both ends.
  Send({Packet(kA, kB, "TCP", 443, 2), Packet(kB, kA, "TCP", 51000), Packet(kC, kC, "UDP", 7)});
  GraphSnapshot snap = graph_.CopySnapshot();
  ASSERT_EQ(snap.Nodes.size(), 3u);
  ASSERT_EQ(snap.Edges.size(), 3u);
  // Checks the bounds first, so a bad index fails here with its values shown before EdgesByKey
  // would throw on it.
  for (const SnapshotEdge& e : snap.Edges) {
    ASSERT_LT(e.Source, snap.Nodes.size());
    ASSERT_LT(e.Target, snap.Nodes.size());
  }
  EXPECT_EQ(EdgesByKey(), (std::vector<std::pair<std::string, std::int64_t>>{
                              {"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443", 2},
                              {"node-2-198.51.100.7->node-1-192.0.2.10:TCP:51000", 1},
                              {"node-3-203.0.113.9->node-3-203.0.113.9:UDP:7", 1}}));
}

// ---- pruning and reset

struct BoundaryCase {
  // time from the edge's last packet to the prune
  nanoseconds age;
  bool survives;
};

// Pins the limit from both sides: at exactly 10 s the edge stays, one nanosecond later it goes and
// takes both its nodes with it.
TEST_F(GraphTest, StaleMeansStrictlyOlderThanTenSeconds) {
  const BoundaryCase cases[] = {
      {nanoseconds(0), true}, {seconds(10) - nanoseconds(1), true},
      {seconds(10), true},    {seconds(10) + nanoseconds(1), false},
      {seconds(3600), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    graph_.Reset();
    Send(Packet(kA, kB, "TCP", 443));
    graph_.GetAndClearDeltas();
    // The clock is never set back between cases. That does no harm, because each case stamps a
    // fresh edge first and only the difference counts.
    clock_.advance(c.age);
    graph_.RemoveStaleEdges();
    GraphDelta delta = graph_.GetAndClearDeltas();
    EXPECT_EQ(graph_.edgeCount(), c.survives ? 1u : 0u);
    EXPECT_EQ(graph_.nodeCount(), c.survives ? 2u : 0u);
    if (c.survives) {
      EXPECT_TRUE(delta.empty());
    } else {
      EXPECT_EQ(delta.RemoveEdgeKeys,
                std::vector<std::string>{"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"});
      std::vector<std::string> ids = delta.RemoveNodeIDs;
      // The test fixes which nodes are removed, not the order in which the prune lists them.
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, (std::vector<std::string>{"node-1-192.0.2.10", "node-2-198.51.100.7"}));
    }
  }
}

TEST_F(GraphTest, ChangeCountRisesOnlyWithWhatASnapshotCanShow) {
  // Runs the operation and tells whether the count went up at all. By how much is left open, so a
  // batch may raise it once or several times.
  auto rises = [&](auto operation) {
    const std::uint64_t before = graph_.changeCount();
    operation();
    return graph_.changeCount() > before;
  };
  EXPECT_TRUE(rises([&] { Send(Packet(kA, kB, "TCP", 443)); }));
  EXPECT_TRUE(rises([&] { Send(Packet(kA, kB, "TCP", 443)); })) << "a count moved";
  EXPECT_FALSE(rises([&] { Send(std::vector<PacketInfo>{}); }));
  EXPECT_FALSE(rises([&] { graph_.GetAndClearDeltas(); }));
  EXPECT_FALSE(rises([&] { graph_.CopySnapshot(); }));
  EXPECT_FALSE(rises([&] { graph_.RemoveStaleEdges(); })) << "nothing stale";
  // Makes the edge 11 s old, past the limit of 10 s, so the same call that changed nothing a
  // moment ago now has work to do.
  clock_.advance(seconds(11));
  EXPECT_TRUE(rises([&] { graph_.RemoveStaleEdges(); }));
  EXPECT_FALSE(rises([&] { graph_.RemoveStaleEdges(); })) << "nothing left";
  // The prune has emptied the graph, so Reset needs something to clear before its effect on the
  // count can be seen.
  Send(Packet(kA, kC, "UDP", 53));
  EXPECT_TRUE(rises([&] { graph_.Reset(); }));
}

TEST_F(GraphTest, SnapshotCarriesTheChangeCountItShows) {
  Send(Packet(kA, kB, "TCP", 443));
  const GraphSnapshot first = graph_.CopySnapshot();
  // The two numbers agree as long as nothing has changed since the copy, so comparing them tells a
  // caller whether its snapshot is still current.
  EXPECT_EQ(first.Changes, graph_.changeCount());
  Send(Packet(kA, kC, "UDP", 53));
  const GraphSnapshot second = graph_.CopySnapshot();
  EXPECT_GT(second.Changes, first.Changes);
  EXPECT_EQ(second.Edges.size(), 2u);
  EXPECT_EQ(second.Changes, graph_.changeCount());
}

TEST_F(GraphTest, PruningAnEmptyGraphJournalsNothing) {
  graph_.RemoveStaleEdges();
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
  EXPECT_EQ(graph_.nodeCount(), 0u);
}

TEST_F(GraphTest, NodeWithOneFreshEdgeStays) {
  Send(Packet(kA, kB, "TCP", 443));  // becomes stale
  clock_.advance(seconds(8));
  Send(Packet(kA, kC, "UDP", 53));  // stays fresh
  graph_.GetAndClearDeltas();
  // The prune runs at 11 s: the TCP edge is then 11 s old and goes, the UDP edge is 3 s old and
  // stays. kA is still an end of the UDP edge, so kB is the only node left without one.
  clock_.advance(seconds(3));
  graph_.RemoveStaleEdges();
  GraphDelta delta = graph_.GetAndClearDeltas();
  EXPECT_EQ(delta.RemoveEdgeKeys,
            std::vector<std::string>{"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"});
  EXPECT_EQ(delta.RemoveNodeIDs,
            std::vector<std::string>{"node-2-198.51.100.7"});  // ID, not address
  std::vector<Node> nodes = SortedNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].ID, "node-1-192.0.2.10");
  EXPECT_EQ(nodes[1].ID, "node-3-203.0.113.9");
}

TEST_F(GraphTest, StaleSelfEdgeTakesItsNode) {
  Send(Packet(kA, kA, "UDP", 53));
  clock_.advance(seconds(11));
  // Sent after the clock moved, so its age is 0 at the prune. Its two nodes must survive while
  // node-1, whose only edge was to itself, goes.
  Send(Packet(kB, kC, "UDP", 53));
  graph_.GetAndClearDeltas();
  graph_.RemoveStaleEdges();
  GraphDelta delta = graph_.GetAndClearDeltas();
  EXPECT_EQ(delta.RemoveEdgeKeys,
            std::vector<std::string>{"node-1-192.0.2.10->node-1-192.0.2.10:UDP:53"});
  EXPECT_EQ(delta.RemoveNodeIDs, std::vector<std::string>{"node-1-192.0.2.10"});
  EXPECT_EQ(graph_.nodeCount(), 2u);
}

TEST_F(GraphTest, CounterKeepsRisingThroughPruning) {
  Send(Packet(kA, kB, "TCP", 443));  // node-1, node-2
  clock_.advance(seconds(11));
  // kA keeps number 1 and lives on through its new edge. The six new addresses take 3 to 8, in
  // order of arrival.
  Send({Packet(kA, kC, "TCP", 22), Packet(kC, "10.0.0.4", "TCP", 22),
        Packet("10.0.0.5", "10.0.0.6", "TCP", 22), Packet("10.0.0.7", "10.0.0.8", "TCP", 22)});
  graph_.RemoveStaleEdges();  // removes node-2-198.51.100.7
  graph_.GetAndClearDeltas();
  Send(Packet(kA, kB, "TCP", 443));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 1u);
  EXPECT_EQ(delta.AddNodes[0].ID, "node-9-198.51.100.7");
}

TEST_F(GraphTest, PrunedEdgeRecreatedBeforeDrainIsAnUpdateOnly) {
  Send(Packet(kA, kB, "TCP", 443, 4));
  clock_.advance(seconds(6));
  Send({Packet(kA, kC, "TCP", 22), Packet(kB, kC, "TCP", 22)});  // keep both nodes alive
  graph_.GetAndClearDeltas();
  // At 11 s the first edge is stale, while the two sent at 6 s are 5 s old and hold on to kA and
  // kB.
  clock_.advance(seconds(5));
  graph_.RemoveStaleEdges();
  // Has the same key as the pending removal and replaces it in the journal. The count of 4 went
  // with the pruned edge, so the new edge shows 2, not 6.
  Send(Packet(kA, kB, "TCP", 443, 2));
  GraphDelta delta = graph_.GetAndClearDeltas();
  const std::string key = "node-1-192.0.2.10->node-2-198.51.100.7:TCP:443";
  EXPECT_TRUE(delta.RemoveEdgeKeys.empty()) << "the edge exists again at the drain";
  EXPECT_TRUE(delta.RemoveNodeIDs.empty());
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(KeyOf(delta.UpdateEdges[0]), key);
  EXPECT_EQ(delta.UpdateEdges[0].Count, 2);  // counts from the new packet
  EXPECT_EQ(delta.UpdateEdges[0].Label, "TCP:443 (2)");
}

TEST_F(GraphTest, EdgeUpdatedThenPrunedBeforeDrainIsARemovalOnly) {
  Send({Packet(kA, kB, "TCP", 443), Packet(kA, kB, "TCP", 443)});
  clock_.advance(seconds(11));
  graph_.RemoveStaleEdges();
  GraphDelta delta = graph_.GetAndClearDeltas();
  // The journal keeps one entry per edge key, the latest, so the removal takes the place of the
  // update. A reader can therefore be told to remove an edge it has never seen.
  EXPECT_TRUE(delta.UpdateEdges.empty());
  EXPECT_EQ(delta.RemoveEdgeKeys,
            std::vector<std::string>{"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"});
  // Nodes made and pruned in one period are still announced, then removed.
  EXPECT_EQ(delta.AddNodes.size(), 2u);
  EXPECT_EQ(delta.RemoveNodeIDs.size(), 2u);
}

TEST_F(GraphTest, EdgeJournalledInSeveralDrainsIsRemovedOnce) {
  // One entry per drain while the edge lives; the prune's removal replaces
  // the entry of its own period, and later drains are empty.
  for (const char* label : {"UDP:53 (1)", "UDP:53 (2)"}) {
    Send(Packet(kA, kB, "UDP", 53));
    GraphDelta delta = graph_.GetAndClearDeltas();
    ASSERT_EQ(delta.UpdateEdges.size(), 1u);
    EXPECT_EQ(delta.UpdateEdges[0].Label, label);
  }
  // Raises the count to 3 but is not drained, so the prune finds an update of this period to
  // replace and that count is never reported.
  Send(Packet(kA, kB, "UDP", 53));
  clock_.advance(seconds(11));
  graph_.RemoveStaleEdges();
  GraphDelta delta = graph_.GetAndClearDeltas();
  EXPECT_TRUE(delta.UpdateEdges.empty());
  EXPECT_EQ(delta.RemoveEdgeKeys,
            std::vector<std::string>{"node-1-192.0.2.10->node-2-198.51.100.7:UDP:53"});
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
}

TEST_F(GraphTest, ResetBetweenPacketAndDrainLeavesOnlyLaterEntries) {
  Send(Packet(kA, kB, "TCP", 443));
  graph_.Reset();
  // Uses another port, so an entry left over from before the reset would show up as a second
  // update for port 443.
  Send(Packet(kA, kB, "TCP", 80));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(delta.UpdateEdges[0], (Edge{"node-1-192.0.2.10", "node-2-198.51.100.7", "TCP:80 (1)",
                                        clock_.now(), "TCP", 80, 1}));
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
}

TEST_F(GraphTest, ResetEmptiesGraphAndJournalAndRestartsNumbering) {
  Send(Packet(kA, kB, "TCP", 443));
  GraphDelta drained = graph_.GetAndClearDeltas();
  Send(Packet(kB, kC, "TCP", 443));  // not yet drained
  graph_.Reset();
  EXPECT_EQ(graph_.nodeCount(), 0u);
  EXPECT_EQ(graph_.edgeCount(), 0u);
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
  // What was drained before the reset is the caller's and unchanged.
  EXPECT_EQ(drained.UpdateEdges.at(0).Source, "node-1-192.0.2.10");

  // IDs are unique only between two resets, so a reader must drop the ones it holds when the graph
  // is reset.
  Send(Packet(kC, kA, "UDP", 53));
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.AddNodes.size(), 2u);
  EXPECT_EQ(delta.AddNodes[0].ID, "node-1-203.0.113.9");  // node-1 now names another address
  EXPECT_EQ(delta.AddNodes[1].ID, "node-2-192.0.2.10");
}

TEST_F(GraphTest, ResetOfEmptyGraphLeavesItEmpty) {
  graph_.Reset();
  EXPECT_EQ(graph_.nodeCount(), 0u);
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
  Send(Packet(kA, kB, "TCP", 443));
  // Resetting an empty graph must not use up a number: the first node is still node-1.
  EXPECT_EQ(graph_.GetAndClearDeltas().AddNodes.at(0).ID, "node-1-192.0.2.10");
}

TEST_F(GraphTest, ResetDiscardsPendingRemovals) {
  Send(Packet(kA, kB, "TCP", 443));
  clock_.advance(seconds(11));
  // The journal now holds both nodes as added and as removed, and the edge as removed. Reset must
  // drop every kind of entry, not just the updates.
  graph_.RemoveStaleEdges();
  graph_.Reset();
  EXPECT_TRUE(graph_.GetAndClearDeltas().empty());
}

TEST(NewGraph, StartsEmpty) {
  auto graph = NewGraph();
  EXPECT_EQ(graph->nodeCount(), 0u);
  EXPECT_EQ(graph->edgeCount(), 0u);
  EXPECT_TRUE(graph->GetAndClearDeltas().empty());
  PacketInfo info = Packet(kA, kB, "TCP", 443);
  graph->ProcessPacketBatch({&info, 1});
  GraphDelta delta = graph->GetAndClearDeltas();
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  // This graph is made without the test clock, so its time cannot be predicted; the check is only
  // that some time other than the clock's zero point was stamped.
  EXPECT_NE(delta.UpdateEdges[0].LastUpdated, GraphClock::time_point{});
}

}  // namespace
}  // namespace hostloom::graph
