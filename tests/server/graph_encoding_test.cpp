#include "server/graph_encoding.hpp"

#include <gtest/gtest.h>

#include <span>

#include "graph/graph.hpp"

namespace hostloom::server {
namespace {

void addPacket(graph::Graph& graph, const char* src, const char* dst) {
  PacketInfo packet;
  packet.SrcIP = src;
  packet.DstIP = dst;
  packet.Protocol = "TCP";
  packet.DstPort = 443;
  graph.ProcessPacketBatch(std::span<const PacketInfo>(&packet, 1));
}

TEST(GraphEncodingTest, AnEmptyGraphEncodesTwoEmptyLists) {
  graph::Graph graph;
  std::string buffer;
  const auto snapshot = encodeSnapshot(graph, buffer);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, "{\"nodes\":[],\"edges\":[]}\n");
}

TEST(GraphEncodingTest, AnIdleGraphGivesNoDelta) {
  graph::Graph graph;
  std::string buffer;
  EXPECT_FALSE(encodeDelta(graph, buffer));
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  EXPECT_TRUE(encodeDelta(graph, buffer));
  EXPECT_FALSE(encodeDelta(graph, buffer)) << "the journal was drained";
}

TEST(GraphEncodingTest, MessagesAreExactCopiesThatOutliveTheReusedBuffer) {
  graph::Graph graph;
  std::string buffer;
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  const auto delta = encodeDelta(graph, buffer);
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, buffer);
  EXPECT_EQ(delta->capacity(), delta->size());
  const auto first = *delta;
  addPacket(graph, "192.0.2.11", "198.51.100.7");
  const auto snapshot = encodeSnapshot(graph, buffer);
  EXPECT_EQ(*delta, first) << "a sent message never changes";
  EXPECT_NE(snapshot->find("192.0.2.11"), std::string::npos);
  EXPECT_TRUE(snapshot->ends_with("\n"));
}

TEST(GraphEncodingTest, AResetGivesNoDelta) {
  graph::Graph graph;
  std::string buffer;
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  encodeDelta(graph, buffer);
  graph.Reset();
  EXPECT_FALSE(encodeDelta(graph, buffer));
}

TEST(GraphEncodingTest, OnlyRemovalsStillMakeADelta) {
  auto now = graph::GraphClock::now();
  graph::Graph graph([&] { return now; });
  std::string buffer;
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  encodeDelta(graph, buffer);
  now += std::chrono::seconds(11);
  graph.RemoveStaleEdges();
  const auto delta = encodeDelta(graph, buffer);
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->starts_with("{\"addNodes\":null,\"updateEdges\":null,\"removeNodeIDs\":["))
      << *delta;
}

}  // namespace
}  // namespace hostloom::server
