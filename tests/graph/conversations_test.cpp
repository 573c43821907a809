// Which conversation each packet lands in, and what each direction counts:
// a table of packet sequences folded by the graph and grouped from its
// snapshot.
#include "graph/conversations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "graph/graph.hpp"
#include "graph/service_role.hpp"
#include "packet_record.hpp"

namespace hostloom::graph {
namespace {

constexpr char kClient[] = "192.0.2.10";
constexpr char kOtherClient[] = "192.0.2.11";
constexpr char kServer[] = "198.51.100.7";

constexpr std::uint8_t kSyn = kTcpSyn;
constexpr std::uint8_t kSynAck = kTcpSyn | kTcpAck;
constexpr std::uint8_t kAck = kTcpAck;

// One packet: from, to, protocol, ports, TCP flags; 100 bytes each way
// from the client side, 1000 from the server side, so directions show.
PacketInfo packet(const char* from, std::uint16_t fromPort, const char* to, std::uint16_t toPort,
                  const char* protocol = "TCP", std::uint8_t flags = kAck,
                  std::uint32_t bytes = 100) {
  return testing::PacketRecord(from, to, protocol, toPort)
      .srcPort(fromPort)
      .tcpFlags(flags)
      .bytes(bytes);
}

struct Expected {
  std::string client;
  std::string server;
  std::string protocol;
  std::uint16_t port = 0;
  std::int64_t packetsToServer = 0;
  std::uint64_t bytesToServer = 0;
  std::int64_t packetsToClient = 0;
  std::uint64_t bytesToClient = 0;
  std::uint32_t edges = 0;
  auto operator<=>(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.client << " -> " << e.server << " " << e.protocol << ":" << e.port << " to server "
      << e.packetsToServer << "/" << e.bytesToServer << " to client " << e.packetsToClient << "/"
      << e.bytesToClient << " edges " << e.edges;
}

struct Case {
  const char* name;
  std::vector<PacketInfo> packets;  // folded one batch each, in order
  std::vector<Expected> conversations;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Expected> conversationsOf(Graph& graph) {
  const GraphSnapshot snapshot = graph.CopySnapshot();
  std::vector<Expected> out;
  for (const Conversation& c : formConversations(snapshot)) {
    out.push_back({snapshot.Nodes.at(c.Client).Name, snapshot.Nodes.at(c.Server).Name, c.Protocol,
                   c.Port, c.PacketsToServer, c.BytesToServer, c.PacketsToClient, c.BytesToClient,
                   c.Edges});
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ConversationTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConversationTest, EachPacketLandsInItsConversationWithItsDirection) {
  Graph graph;
  for (const PacketInfo& info : GetParam().packets) graph.ProcessPacketBatch({&info, 1});
  std::vector<Expected> expected = GetParam().conversations;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(conversationsOf(graph), expected);
}

const Case kCases[] = {
    {"SynSeenNamesTheServiceWhateverThePorts",  // the port rule alone would pick 40000
     {packet(kClient, 40000, kServer, 50000, "TCP", kSyn),
      packet(kServer, 50000, kClient, 40000, "TCP", kSynAck, 1000),
      packet(kClient, 40000, kServer, 50000),
      packet(kServer, 50000, kClient, 40000, "TCP", kAck, 1000)},
     {{kClient, kServer, "TCP", 50000, 2, 200, 2, 2000, 2}}},
    {"SynAckAloneNamesItsSenderTheService",
     {packet(kServer, 50000, kClient, 40000, "TCP", kSynAck, 1000),
      packet(kClient, 40000, kServer, 50000)},
     {{kClient, kServer, "TCP", 50000, 1, 100, 1, 1000, 2}}},
    {"AnOpeningTeachesTheServiceToLaterConnectionsSeenMidStream",
     {packet(kClient, 40000, kServer, 50000, "TCP", kSyn),
      packet(kServer, 50000, kOtherClient, 40001, "TCP", kAck, 1000),
      packet(kOtherClient, 40001, kServer, 50000)},
     {{kClient, kServer, "TCP", 50000, 1, 100, 0, 0, 1},
      {kOtherClient, kServer, "TCP", 50000, 1, 100, 1, 1000, 2}}},
    {"SynNotSeenWellKnownPortIsTheService",
     {packet(kServer, 443, kClient, 38889, "TCP", kAck, 1000),
      packet(kClient, 38889, kServer, 443)},
     {{kClient, kServer, "TCP", 443, 1, 100, 1, 1000, 2}}},
    {"RegisteredBeforeEphemeral",
     {packet(kClient, 51000, kServer, 8080),
      packet(kServer, 8080, kClient, 51000, "TCP", kAck, 1000)},
     {{kClient, kServer, "TCP", 8080, 1, 100, 1, 1000, 2}}},
    {"EveryEphemeralPortOfAClientIsOneConversation",
     {packet(kClient, 40000, kServer, 443), packet(kServer, 443, kClient, 40000, "TCP", kAck, 1000),
      packet(kClient, 40001, kServer, 443), packet(kServer, 443, kClient, 40001, "TCP", kAck, 1000),
      packet(kClient, 40002, kServer, 443),
      packet(kServer, 443, kClient, 40002, "TCP", kAck, 1000)},
     {{kClient, kServer, "TCP", 443, 3, 300, 3, 3000, 4}}},
    {"UdpRequestAndResponse",
     {packet(kClient, 53124, kServer, 53, "UDP", 0),
      packet(kServer, 53, kClient, 53124, "UDP", 0, 1000)},
     {{kClient, kServer, "UDP", 53, 1, 100, 1, 1000, 2}}},
    {"UdpResponseSeenFirst",
     {packet(kServer, 53, kClient, 53124, "UDP", 0, 1000),
      packet(kClient, 53124, kServer, 53, "UDP", 0)},
     {{kClient, kServer, "UDP", 53, 1, 100, 1, 1000, 2}}},
    {"BothEphemeralTheLowerPortServes",
     {packet(kClient, 60000, kServer, 50000, "UDP", 0),
      packet(kServer, 50000, kClient, 60000, "UDP", 0, 1000)},
     {{kClient, kServer, "UDP", 50000, 1, 100, 1, 1000, 2}}},
    {"SamePortBothWaysStaysAsCaptured",
     {packet(kClient, 123, kServer, 123, "UDP", 0),
      packet(kServer, 123, kClient, 123, "UDP", 0, 1000)},
     {{kClient, kServer, "UDP", 123, 1, 100, 0, 0, 1},
      {kServer, kClient, "UDP", 123, 1, 1000, 0, 0, 1}}},
    {"ProtocolsWithoutPortsStayAsCaptured",
     {packet(kClient, 0, kServer, 0, "SCTP", 0), packet(kServer, 0, kClient, 0, "SCTP", 0, 1000)},
     {{kClient, kServer, "SCTP", 0, 1, 100, 0, 0, 1},
      {kServer, kClient, "SCTP", 0, 1, 1000, 0, 0, 1}}},
    {"OneHostTwoServicesTwoConversations",
     {packet(kClient, 40000, kServer, 443), packet(kServer, 443, kClient, 40000, "TCP", kAck, 1000),
      packet(kClient, 40001, kServer, 80), packet(kServer, 80, kClient, 40001, "TCP", kAck, 1000)},
     {{kClient, kServer, "TCP", 443, 1, 100, 1, 1000, 2},
      {kClient, kServer, "TCP", 80, 1, 100, 1, 1000, 2}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, ConversationTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule by ports alone, for the pairs the table above does not reach.
TEST(ServiceRole, PortClassesThenTheLowerPortThenAsCaptured) {
  struct Row {
    std::uint16_t src, dst;
    ServiceRole role;
  };
  const Row rows[] = {
      {40000, 443, {443, false}},    {443, 40000, {443, true}},      {1023, 1024, {1023, true}},
      {49151, 49152, {49151, true}}, {5353, 5353, {5353, false}},    {0, 0, {0, false}},
      {2000, 1500, {1500, false}},   {65535, 49152, {49152, false}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(roleByPorts(row.src, row.dst), row.role) << row.src << " -> " << row.dst;
  }
}

// A reused node slot does not inherit the services learnt for the node
// that held it before.
TEST(ServiceRole, WhatWasLearntForAPrunedHostIsForgotten) {
  std::int64_t nanos = 0;
  Graph graph([&] { return GraphClock::time_point(std::chrono::nanoseconds(nanos)); });
  const auto send = [&](const PacketInfo& info) { graph.ProcessPacketBatch({&info, 1}); };
  send(packet(kClient, 40000, kServer, 50000, "TCP", kSyn));
  nanos += std::chrono::nanoseconds(std::chrono::seconds(11)).count();
  graph.RemoveStaleEdges();
  ASSERT_EQ(graph.nodeCount(), 0u);
  // Another server in the same slot, seen mid-stream: the port rule decides.
  send(packet("203.0.113.5", 50000, kClient, 40000));
  const std::vector<Expected> expected{{"203.0.113.5", kClient, "TCP", 40000, 1, 100, 0, 0, 1}};
  EXPECT_EQ(conversationsOf(graph), expected);
}

}  // namespace
}  // namespace hostloom::graph
