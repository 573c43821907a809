/*
 * Runs the packet batcher on a thread of its own and checks that a single record becomes one edge
 * and two nodes while the channel is still open, so without close pushing it through.
 */
#include "app/graph_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "wait_until.hpp"

namespace hostloom::app {
namespace {

using namespace std::chrono_literals;

TEST(RunPacketBatcher, ALoneRecordReachesTheGraphAtTheNextTick) {
  graph::Graph graph;
  capture::PacketInfoChan chan;
  std::thread batcher([&] { runPacketBatcher(chan, graph); });
  PacketInfo in = testing::PacketRecord("10.0.0.1", "192.0.2.1", "UDP", 53).srcPort(1);
  ASSERT_TRUE(chan.send(in));
  EXPECT_TRUE(testing::waitUntil([&] { return graph.edgeCount() == 1; }, 2s));
  EXPECT_EQ(graph.nodeCount(), 2u);
  // Ends the batcher's loop, which join waits for.
  chan.close();
  batcher.join();
}

}  // namespace
}  // namespace hostloom::app
