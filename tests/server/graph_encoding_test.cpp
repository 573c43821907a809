#include "server/graph_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "address_values.hpp"
#include "graph/graph.hpp"
#include "graph/text_forms.hpp"
#include "server/json/delta_parts.hpp"
#include "server/json/json_reader.hpp"

namespace hostloom::server {
namespace {

PacketInfo tcpPacket(const char* src, const char* dst, std::uint16_t dstPort = 443) {
  PacketInfo packet;
  packet.SrcIP = testing::ip(src);
  packet.DstIP = testing::ip(dst);
  packet.Protocol = TransportProtocol::TCP;
  packet.DstPort = dstPort;
  return packet;
}

// Sends a batch of one. The span points at a local packet, so it is good only for the duration of
// the call.
void addPacket(graph::Graph& graph, const char* src, const char* dst) {
  const PacketInfo packet = tcpPacket(src, dst);
  graph.ProcessPacketBatch(std::span<const PacketInfo>(&packet, 1));
}

// Moves on by one character after a hit, so overlapping matches count too: aa occurs twice in aaa.
std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

TEST(GraphEncodingTest, AnEmptyGraphEncodesTwoEmptyLists) {
  graph::Graph graph;
  std::string buffer;
  const auto snapshot = encodeSnapshot(graph, buffer);
  ASSERT_TRUE(snapshot);
  // A snapshot writes an empty list as brackets, whereas a delta writes null.
  EXPECT_EQ(*snapshot, "{\"nodes\":[],\"edges\":[]}\n");
}

TEST(GraphEncodingTest, AnIdleGraphGivesNoDelta) {
  graph::Graph graph;
  std::string buffer;
  EXPECT_TRUE(encodeDeltas(graph, buffer).empty());
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  EXPECT_EQ(encodeDeltas(graph, buffer).size(), 1u);
  EXPECT_TRUE(encodeDeltas(graph, buffer).empty()) << "the journal was drained";
}

TEST(GraphEncodingTest, MessagesAreExactCopiesThatOutliveTheReusedBuffer) {
  graph::Graph graph;
  std::string buffer;
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  const auto messages = encodeDeltas(graph, buffer);
  ASSERT_EQ(messages.size(), 1u);
  const auto& delta = messages[0];
  // With a single message, the buffer still holds the same text after the call.
  EXPECT_EQ(*delta, buffer);
  // No spare capacity: a message takes only the memory its text needs.
  EXPECT_EQ(delta->capacity(), delta->size());
  // A separate copy to compare with, since the next encoding overwrites the buffer.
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
  // Takes the additions out of the journal, so that a delta after the reset could only come from
  // the reset itself.
  encodeDeltas(graph, buffer);
  graph.Reset();
  EXPECT_TRUE(encodeDeltas(graph, buffer).empty());
}

TEST(GraphEncodingTest, OnlyRemovalsStillMakeADelta) {
  auto now = graph::GraphClock::now();
  // The graph reads the time through this reference, so now must be declared before the graph and
  // outlive it. Changing now moves the graph's clock without any waiting.
  graph::Graph graph([&] { return now; });
  std::string buffer;
  addPacket(graph, "192.0.2.10", "198.51.100.7");
  encodeDeltas(graph, buffer);
  // Far enough ahead for the edge to count as stale.
  now += std::chrono::seconds(11);
  graph.RemoveStaleEdges();
  const auto messages = encodeDeltas(graph, buffer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(
      messages[0]->starts_with("{\"addNodes\":null,\"updateEdges\":null,\"removeNodeIDs\":["))
      << *messages[0];
}

TEST(GraphEncodingTest, ManyPacketsOnOneConversationMakeOneEntry) {
  graph::Graph graph;
  std::string buffer;
  // A thousand separate batches, not one, all before the journal is read; they must still merge
  // into one edge whose label carries the total.
  for (int i = 0; i < 1000; ++i) addPacket(graph, "192.0.2.10", "198.51.100.7");
  const auto messages = encodeDeltas(graph, buffer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(occurrences(*messages[0], "\"source\":"), 1u);
  EXPECT_EQ(occurrences(*messages[0], "\"label\":\"TCP:443 (1000)\""), 1u);
}

// A delta message's lists as a page reads them: none for null, the number
// of objects of an addition list, the texts of a removal list.
struct ReadDelta {
  std::optional<std::size_t> addNodes;
  std::optional<std::size_t> updateEdges;
  std::optional<std::vector<std::string>> removeNodeIDs;
  std::optional<std::vector<std::string>> removeEdgeKeys;

  // Entries over all four lists, a null list counting as none; this is the number the message
  // limit applies to.
  std::size_t entries() const {
    return addNodes.value_or(0) + updateEdges.value_or(0) +
           (removeNodeIDs ? removeNodeIDs->size() : 0) +
           (removeEdgeKeys ? removeEdgeKeys->size() : 0);
  }
};

// Reads null, or an array whose elements it counts and, when `texts` is
// given, reads into it.
std::optional<std::size_t> readList(json::JsonReader& reader, std::vector<std::string>* texts) {
  reader.skipWhitespace();
  // Null is reported as no value, which keeps it distinct from a count of zero.
  if (reader.peekKind() == json::ValueKind::null) {
    EXPECT_TRUE(reader.readNull());
    return std::nullopt;
  }
  EXPECT_TRUE(reader.expect('[', "list"));
  std::size_t elements = 0;
  // A comma is demanded before each element but the first. The closing bracket is looked for
  // first, so an empty list ends at once with a count of 0 and fails the check below.
  while (!reader.consumeIf(']')) {
    if (elements != 0) {
      EXPECT_TRUE(reader.expect(',', "list"));
    }
    if (texts != nullptr) {
      EXPECT_TRUE(reader.readString(texts->emplace_back()));
    } else {
      EXPECT_TRUE(reader.skipValue());
    }
    // The expectations above do not leave the loop, so text without a closing bracket could keep
    // it running for ever. The bound lies just above what a valid message can hold.
    if (++elements > json::kMaxDeltaEntries + 1) break;  // malformed: stop reading
  }
  EXPECT_GE(elements, 1u) << "an empty list is written null";
  return elements;
}

// Expects the four members in their fixed order and nothing after the final newline. Removal texts
// are read into local vectors and moved into the result only when the list was not null.
ReadDelta readDelta(const std::string& message) {
  json::JsonReader reader(message);
  ReadDelta delta;
  std::vector<std::string> removedNodes;
  std::vector<std::string> removedEdges;
  EXPECT_TRUE(reader.expect('{', "message"));
  std::string name;
  EXPECT_TRUE(reader.readMemberName(name));
  EXPECT_EQ(name, "addNodes");
  delta.addNodes = readList(reader, nullptr);
  EXPECT_TRUE(reader.expect(',', "message"));
  EXPECT_TRUE(reader.readMemberName(name));
  EXPECT_EQ(name, "updateEdges");
  delta.updateEdges = readList(reader, nullptr);
  EXPECT_TRUE(reader.expect(',', "message"));
  EXPECT_TRUE(reader.readMemberName(name));
  EXPECT_EQ(name, "removeNodeIDs");
  if (readList(reader, &removedNodes)) delta.removeNodeIDs = std::move(removedNodes);
  EXPECT_TRUE(reader.expect(',', "message"));
  EXPECT_TRUE(reader.readMemberName(name));
  EXPECT_EQ(name, "removeEdgeKeys");
  if (readList(reader, &removedEdges)) delta.removeEdgeKeys = std::move(removedEdges);
  EXPECT_TRUE(reader.expect('}', "message"));
  EXPECT_TRUE(reader.consumeIf('\n'));
  EXPECT_TRUE(reader.atEnd());
  return delta;
}

TEST(GraphEncodingTest, APruneLargerThanOneMessageGoesOutInBoundedMessagesInOrder) {
  auto now = graph::GraphClock::now();
  graph::Graph graph([&] { return now; });
  std::string buffer;
  // A conversation to every port of one host and a thousand more to another:
  // more edges than one message holds.
  std::vector<PacketInfo> batch;
  std::set<std::string> keys;
  // Needs a counter wider than 16 bits. The first 65,536 rounds use ports 0 to 65,535 towards one
  // host; from i = 65,536 on, the cast below wraps to 0 again, giving ports 0 to 999 towards the
  // second host.
  for (std::uint32_t i = 0; i < 65'536 + 1000; ++i) {
    const bool first = i < 65'536;
    const auto port = static_cast<std::uint16_t>(i);
    batch.push_back(tcpPacket("192.0.2.10", first ? "198.51.100.7" : "198.51.100.8", port));
    // The node numbers follow the order in which the batch first mentions the hosts: the source,
    // then the host ending in 7, then the one ending in 8.
    keys.insert(graph::edgeKey("node-1-192.0.2.10",
                               first ? "node-2-198.51.100.7" : "node-3-198.51.100.8", "TCP", port));
  }
  graph.ProcessPacketBatch(batch);
  // Also empties the journal, so the messages read below hold removals only.
  EXPECT_EQ(encodeDeltas(graph, buffer).size(), 2u) << "3 nodes and 66,536 edges added";
  now += std::chrono::seconds(11);
  graph.RemoveStaleEdges();

  const auto messages = encodeDeltas(graph, buffer);
  ASSERT_EQ(messages.size(), 2u);
  std::vector<ReadDelta> read;
  for (const auto& message : messages) read.push_back(readDelta(*message));
  for (const ReadDelta& delta : read) {
    EXPECT_FALSE(delta.addNodes);
    EXPECT_FALSE(delta.updateEdges);
    // 3 node IDs and 66,536 keys make 66,539 entries, which have to be split to stay within the
    // limit.
    EXPECT_LE(delta.entries(), json::kMaxDeltaEntries);
  }
  // Node IDs first, as the page applies them; every key once, none lost.
  ASSERT_TRUE(read[0].removeNodeIDs && read[0].removeEdgeKeys && read[1].removeEdgeKeys);
  EXPECT_EQ(read[0].removeNodeIDs->size(), 3u);
  EXPECT_FALSE(read[1].removeNodeIDs);
  std::vector<std::string> removed = *read[0].removeEdgeKeys;
  removed.insert(removed.end(), read[1].removeEdgeKeys->begin(), read[1].removeEdgeKeys->end());
  // The count catches a key sent twice, which the set below would swallow; the set catches a key
  // that is missing or foreign.
  EXPECT_EQ(removed.size(), keys.size());
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), keys);
}

}  // namespace
}  // namespace hostloom::server
