// The change journal, seen through Graph's drain: each changed edge once, in
// its latest state, and what a drain holds leaves a page exactly where the
// per-packet journal left it, or, where that one lost an edge, where the
// graph is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"
#include "packet_record.hpp"
#include "page_model.hpp"
#include "test_clock.hpp"

namespace hostloom::graph {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::PageModel;

constexpr char kA[] = "192.0.2.10";
constexpr char kB[] = "198.51.100.7";
constexpr char kC[] = "203.0.113.9";
// Node IDs carry a number given in order of first sight, so this key only names the edge when kA
// and kB, in that order, are the first two addresses a new or just reset graph sees. Tests that
// look for it send A->B first.
constexpr char kKeyAB[] = "node-1-192.0.2.10->node-2-198.51.100.7:TCP:443";

PacketInfo Packet(std::string src, std::string dst, std::string protocol, std::uint16_t dstPort,
                  std::int64_t count = 1) {
  return testing::PacketRecord(std::move(src), std::move(dst), std::move(protocol), dstPort)
      .count(count);
}

std::string KeyOf(const Edge& e) {
  return edgeKey(e.Source, e.Target, e.Protocol, e.DstPort);
}

std::vector<std::string> KeysOf(const GraphDelta& delta) {
  std::vector<std::string> keys;
  for (const Edge& e : delta.UpdateEdges) keys.push_back(KeyOf(e));
  return keys;
}

class GraphJournalTest : public ::testing::Test {
 protected:
  TestClock clock_;
  // Declared after clock_, so the clock exists before the graph that reads it and outlives it.
  Graph graph_{[this] { return clock_.now(); }};

  void Send(const std::vector<PacketInfo>& batch) { graph_.ProcessPacketBatch(batch); }

  // A snapshot edge names its ends by index into Nodes rather than by ID, so the key has to be
  // rebuilt through that table before it can be compared.
  bool GraphHas(const std::string& key) {
    const GraphSnapshot snapshot = graph_.CopySnapshot();
    return std::any_of(snapshot.Edges.begin(), snapshot.Edges.end(), [&](const SnapshotEdge& e) {
      return edgeKey(snapshot.Nodes[e.Source].ID, snapshot.Nodes[e.Target].ID, e.Protocol,
                     e.DstPort) == key;
    });
  }
};

// All the packets of a case fall between two drains, whether they come in one batch or many. The
// last case gives each record a count above 1, so counting records instead of summing their counts
// would show: 7 * 3 * 5 = 105, not 21.
struct BusyEdgeCase {
  const char* name;
  int batches;
  int packetsPerBatch;
  std::int64_t countPerPacket;
};

TEST_F(GraphJournalTest, ManyPacketsOnOneEdgeInOnePeriodGiveOneEntryWithTheLastState) {
  const BusyEdgeCase cases[] = {
      {"one batch of 100", 1, 100, 1},
      {"50 batches of 100", 50, 100, 1},
      {"records counting 5", 7, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the node numbers again at 1, which the expected IDs below rely on, and drops whatever
    // the case before left in the journal.
    graph_.Reset();
    for (int b = 0; b < c.batches; ++b) {
      // Moves time between batches so that the entry's time tells which change it shows. The clock
      // stands still after the last batch, so clock_.now() below is the time of the last change:
      // 150 ms after the start for 50 batches.
      clock_.advance(std::chrono::milliseconds(3));
      Send(
          std::vector<PacketInfo>(c.packetsPerBatch, Packet(kA, kB, "TCP", 443, c.countPerPacket)));
    }
    const std::int64_t total = c.batches * c.packetsPerBatch * c.countPerPacket;
    GraphDelta delta = graph_.GetAndClearDeltas();
    EXPECT_EQ(delta.AddNodes.size(), 2u);
    ASSERT_EQ(delta.UpdateEdges.size(), 1u);
    EXPECT_EQ(delta.UpdateEdges[0],
              (Edge{"node-1-192.0.2.10", "node-2-198.51.100.7", edgeLabel("TCP", 443, total),
                    clock_.now(), "TCP", 443, total}));
  }
}

TEST_F(GraphJournalTest, EntriesStandInTheOrderOfEachEdgesFirstChange) {
  Send({Packet(kA, kB, "TCP", 443)});
  // Empties the journal but keeps the graph: A->B goes on as a known edge with count 1, and the
  // next batches open a new period.
  graph_.GetAndClearDeltas();
  // A known edge changed first, new edges after it, all changed again.
  Send({Packet(kC, kA, "UDP", 53), Packet(kA, kB, "TCP", 443), Packet(kB, kC, "TCP", 22)});
  // The same three edges in the opposite order. A journal that moved an entry to the back on a
  // later change would list them as this batch does, not as the one before.
  Send({Packet(kB, kC, "TCP", 22), Packet(kA, kB, "TCP", 443), Packet(kC, kA, "UDP", 53, 4)});
  GraphDelta delta = graph_.GetAndClearDeltas();
  EXPECT_EQ(KeysOf(delta), (std::vector<std::string>{
                               "node-3-203.0.113.9->node-1-192.0.2.10:UDP:53",
                               kKeyAB,
                               "node-2-198.51.100.7->node-3-203.0.113.9:TCP:22",
                           }));
  std::vector<std::int64_t> counts;
  for (const Edge& e : delta.UpdateEdges) counts.push_back(e.Count);
  // C->A is 1 + 4 = 5, B->C is 1 + 1 = 2, and A->B is 1 + 1 + 1 = 3 because the packet sent before
  // the drain still counts.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{5, 3, 2}));
}

// Within one period, on an edge A->B whose ends other edges keep alive:
// 'p' a packet on it, 'x' a prune after it has gone stale.
struct WithinOnePeriodCase {
  const char* steps;
  bool existsAtTheEnd;
  std::int64_t count;  // when it exists
};

TEST_F(GraphJournalTest, RemovalAndRecreationInOnePeriodSendWhatHoldsAtItsEnd) {
  // The edge starts at count 7, so a remade edge can be told from one that went on counting: "xp"
  // must end at 1, not 8. In "pxpxpp" the count goes 8, gone, 1, gone, 1, 2.
  const WithinOnePeriodCase cases[] = {
      {"x", false, 0},   {"px", false, 0},  {"xp", true, 1},     {"xpp", true, 2},
      {"xpx", false, 0}, {"xpxp", true, 1}, {"pxpxpp", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    graph_.Reset();
    Send({Packet(kA, kB, "TCP", 443, 7)});
    PageModel page;
    // The page has to hold the edge before the steps run; otherwise a removal that never arrived
    // would go unnoticed at the end.
    page.applyDelta(graph_.GetAndClearDeltas());
    for (const char* step = c.steps; *step != '\0'; ++step) {
      if (*step == 'p') Send({Packet(kA, kB, "TCP", 443)});
      if (*step != 'x') continue;
      clock_.advance(seconds(11));
      // Sent after the clock has moved, so these two edges are fresh when the prune runs. They
      // keep A, B and C alive while A->B, now at least 11 seconds old, is the one edge to go,
      // which is why no node removal is expected below.
      Send({Packet(kA, kC, "UDP", 53), Packet(kB, kC, "UDP", 53)});
      graph_.RemoveStaleEdges();
    }
    GraphDelta delta = graph_.GetAndClearDeltas();
    const std::vector<std::string> updated = KeysOf(delta);
    // Comparing with exactly 1 also fails the cases that should end with the edge if it is listed
    // twice.
    const bool updatedAB = std::count(updated.begin(), updated.end(), kKeyAB) == 1;
    const auto removedAB =
        std::count(delta.RemoveEdgeKeys.begin(), delta.RemoveEdgeKeys.end(), std::string(kKeyAB));
    EXPECT_EQ(updatedAB, c.existsAtTheEnd);
    // "xpx" prunes the edge twice, yet its key may stand in the list only once.
    EXPECT_EQ(removedAB, c.existsAtTheEnd ? 0 : 1) << "one removal, and only when it holds";
    EXPECT_TRUE(delta.RemoveNodeIDs.empty());

    page.applyDelta(delta);
    const PageModel::EdgeEntry* entry = page.edge(kKeyAB);
    ASSERT_EQ(entry != nullptr, c.existsAtTheEnd);
    if (entry != nullptr) {
      EXPECT_EQ(entry->packets, c.count);
    }
    EXPECT_EQ(GraphHas(kKeyAB), c.existsAtTheEnd);
  }
}

TEST_F(GraphJournalTest, AResetLeavesOnlyWhatChangedAfterIt) {
  Send({Packet(kA, kB, "TCP", 443), Packet(kA, kB, "TCP", 443)});
  graph_.Reset();
  // Sent in the other direction, so B is now the first address seen and takes number 1. The count
  // of 3 shows that neither the old edge nor its two packets came through the reset.
  Send({Packet(kB, kA, "TCP", 443), Packet(kB, kA, "TCP", 443), Packet(kB, kA, "TCP", 443)});
  GraphDelta delta = graph_.GetAndClearDeltas();
  ASSERT_EQ(delta.UpdateEdges.size(), 1u);
  EXPECT_EQ(KeyOf(delta.UpdateEdges[0]), "node-1-198.51.100.7->node-2-192.0.2.10:TCP:443");
  EXPECT_EQ(delta.UpdateEdges[0].Count, 3);
}

// ---- the per-packet journal and the coalesced one, side by side

// Feeds the same traffic to two graphs on one clock. `perPacket` is drained
// after every record and every prune, so no drain of it can merge anything:
// its drains of one period, joined, are the journal one entry per packet
// gave. `coalesced` is drained once per period, as the server drains.
class SideBySide {
 public:
  void batch(const std::vector<PacketInfo>& records) {
    coalesced_.ProcessPacketBatch(records);
    for (const PacketInfo& record : records) {
      // A batch of one record, drained at once. The clock does not move inside batch(), so both
      // graphs stamp a record with the same time, although one gets the batch whole and the other
      // piece by piece.
      perPacket_.ProcessPacketBatch({&record, 1});
      join(perPacket_.GetAndClearDeltas());
    }
  }
  void prune() {
    coalesced_.RemoveStaleEdges();
    perPacket_.RemoveStaleEdges();
    join(perPacket_.GetAndClearDeltas());
  }
  void reset() {
    coalesced_.Reset();
    perPacket_.Reset();
    // What perPacket_ had already handed over this period is still undrained in coalesced_, whose
    // reset drops it. Keeping it here would make the two journals cover different traffic.
    perPacketJournal_ = {};  // a reset discards what was not drained
  }
  // The period's journal in both forms.
  std::pair<GraphDelta, GraphDelta> endPeriod() {
    // std::exchange hands out the joined journal and leaves an empty one for the next period,
    // while the drain does the same for coalesced_. Both must happen together, or the two would
    // cover different periods.
    return {std::exchange(perPacketJournal_, {}), coalesced_.GetAndClearDeltas()};
  }
  void advance(nanoseconds by) { clock_.advance(by); }
  GraphSnapshot snapshot() { return coalesced_.CopySnapshot(); }

 private:
  // Appends list by list, so order holds within a list, but whether an update came before or after
  // a removal of the same edge is lost. An edge pruned and made again thus stands in both lists.
  void join(GraphDelta drained) {
    auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    append(perPacketJournal_.AddNodes, drained.AddNodes);
    append(perPacketJournal_.UpdateEdges, drained.UpdateEdges);
    append(perPacketJournal_.RemoveNodeIDs, drained.RemoveNodeIDs);
    append(perPacketJournal_.RemoveEdgeKeys, drained.RemoveEdgeKeys);
  }

  // One clock for both graphs, declared before them since they read it; with separate clocks the
  // same prune could take different edges.
  TestClock clock_;
  Graph perPacket_{[this] { return clock_.now(); }};
  Graph coalesced_{[this] { return clock_.now(); }};
  GraphDelta perPacketJournal_;
};

// With 8 hosts, 2 protocols and 3 ports there are at most 8 * 8 * 2 * 3 = 384 edges, self edges
// included, so batches of up to 40 records often meet an edge again. A third of the records carry
// a source MAC, which can therefore arrive after its node was made.
std::vector<PacketInfo> RandomBatch(std::mt19937& rng) {
  static const char* kHosts[] = {"10.0.0.1",  "10.0.0.2",    "10.0.0.3",    "192.0.2.4",
                                 "192.0.2.5", "2001:db8::6", "2001:db8::7", "198.51.100.8"};
  static const char* kProtocols[] = {"TCP", "UDP"};
  static const std::uint16_t kPorts[] = {53, 443, 8080};
  std::vector<PacketInfo> batch(std::uniform_int_distribution<int>(1, 40)(rng));
  for (PacketInfo& record : batch) {
    record = testing::PacketRecord(kHosts[rng() % 8], kHosts[rng() % 8], kProtocols[rng() % 2],
                                   kPorts[rng() % 3])
                 .macs(rng() % 3 == 0 ? "02:00:00:00:00:01" : "", "")
                 .count(1 + static_cast<std::int64_t>(rng() % 3));
  }
  return batch;
}

// PeriodEnd allows a prune only after a period's last batch, so nothing can be made again before
// the drain. Anywhere also prunes between batches, where an edge can go and come back within one
// period.
enum class PruneAt { PeriodEnd, Anywhere };

// A few hundred periods of random traffic, idle gaps, prunes and (when
// asked) resets; `check` sees each period's two journals and the state.
template <typename Check>
void RunPeriods(PruneAt pruneAt, bool withResets, Check check) {
  std::mt19937 rng(20261216);
  SideBySide graphs;
  for (int period = 0; period < 250; ++period) {
    const int batches = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int b = 0; b < batches; ++b) {
      // A gap is at most 6 seconds, so it takes several of them, without a packet on the edge, for
      // an edge to go stale.
      if (rng() % 5 == 0) graphs.advance(seconds(rng() % 7));
      // The short circuit draws from rng only in Anywhere mode, as the reset line does only with
      // resets. The options therefore change the whole script that follows, not just the prunes or
      // resets in it.
      if (pruneAt == PruneAt::Anywhere && rng() % 4 == 0) graphs.prune();
      if (withResets && rng() % 40 == 0) graphs.reset();
      graphs.batch(RandomBatch(rng));
    }
    if (rng() % 3 == 0) graphs.prune();
    auto [perPacket, coalesced] = graphs.endPeriod();
    // The snapshot is taken after the drain with no traffic between them, so it shows the very
    // state that a page fed by the drains should have reached.
    check(perPacket, coalesced, graphs.snapshot());
  }
}

std::map<std::string, std::int64_t> CountsOf(const GraphSnapshot& snapshot) {
  std::map<std::string, std::int64_t> counts;
  for (const SnapshotEdge& e : snapshot.Edges) {
    counts.emplace(
        edgeKey(snapshot.Nodes[e.Source].ID, snapshot.Nodes[e.Target].ID, e.Protocol, e.DstPort),
        e.Count);
  }
  return counts;
}

std::set<std::string> IdsOf(const GraphSnapshot& snapshot) {
  std::set<std::string> ids;
  for (const Node& n : snapshot.Nodes) ids.insert(n.ID);
  return ids;
}

TEST(GraphJournalSideBySide, EachEdgeStandsOnceAndNeverInBothLists) {
  int periodsThatMerged = 0;
  RunPeriods(PruneAt::Anywhere, true,
             [&](const GraphDelta& perPacket, const GraphDelta& coalesced, const GraphSnapshot&) {
               const std::vector<std::string> keys = KeysOf(coalesced);
               const std::set<std::string> distinct(keys.begin(), keys.end());
               EXPECT_EQ(distinct.size(), keys.size());
               for (const std::string& key : coalesced.RemoveEdgeKeys) {
                 EXPECT_EQ(distinct.count(key), 0u) << key;
               }
               const std::set<std::string> removed(coalesced.RemoveEdgeKeys.begin(),
                                                   coalesced.RemoveEdgeKeys.end());
               EXPECT_EQ(removed.size(), coalesced.RemoveEdgeKeys.size());
               // Only edges are merged: the node lists must be equal in content and order.
               EXPECT_EQ(coalesced.AddNodes, perPacket.AddNodes);
               EXPECT_EQ(coalesced.RemoveNodeIDs, perPacket.RemoveNodeIDs);
               // Counts the periods where merging really happened, so that the test cannot pass on
               // traffic that never repeated an edge.
               if (coalesced.UpdateEdges.size() < perPacket.UpdateEdges.size()) ++periodsThatMerged;
             });
  EXPECT_GT(periodsThatMerged, 50);
}

TEST(GraphJournalSideBySide, APageEndsAsThePerPacketJournalLeftIt) {
  // Prunes only just before a drain, where the per-packet journal left the
  // page right; the two pages must then agree entry for entry, in order.
  for (const bool withResets : {false, true}) {
    SCOPED_TRACE(withResets ? "with resets" : "without resets");
    // The pages live through all 250 periods, so a difference made in one period still shows in
    // later ones.
    PageModel fromPerPacket;
    PageModel fromCoalesced;
    RunPeriods(PruneAt::PeriodEnd, withResets,
               [&](const GraphDelta& perPacket, const GraphDelta& coalesced, const GraphSnapshot&) {
                 fromPerPacket.applyDelta(perPacket);
                 fromCoalesced.applyDelta(coalesced);
                 // A failed ASSERT leaves only this lambda; RunPeriods goes on with the next
                 // period.
                 ASSERT_TRUE(fromCoalesced == fromPerPacket);
               });
    // Two empty pages would be equal too, so this makes sure there was something to compare.
    EXPECT_GT(fromCoalesced.edges().size(), 10u);
  }
}

TEST(GraphJournalSideBySide, APageEndsAsTheGraphIsWhereThePerPacketJournalLostAnEdge) {
  // Prunes anywhere: an edge pruned and made again in one period left the
  // per-packet page without it until its next update.
  PageModel fromPerPacket;
  PageModel fromCoalesced;
  int periodsThePerPacketPageWasWrong = 0;
  RunPeriods(
      PruneAt::Anywhere, false,
      [&](const GraphDelta& perPacket, const GraphDelta& coalesced, const GraphSnapshot& snapshot) {
        fromPerPacket.applyDelta(perPacket);
        fromCoalesced.applyDelta(coalesced);
        ASSERT_EQ(fromCoalesced.countsByKey(), CountsOf(snapshot));
        ASSERT_EQ(fromCoalesced.nodeIds(), IdsOf(snapshot));
        // Not a failure but a tally: it shows that the script does reach the case in which the two
        // journals differ.
        if (fromPerPacket.countsByKey() != CountsOf(snapshot)) {
          ++periodsThePerPacketPageWasWrong;
        }
      });
  EXPECT_GT(periodsThePerPacketPageWasWrong, 0) << "the script should hit the old gap";
}

}  // namespace
}  // namespace hostloom::graph
