#include "server/json/message_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace hostloom::server::json {
namespace {

// The three strings fill Node in its declaration order: id, name, hardware address.
graph::Node node(std::string id, std::string name, std::string mac) {
  return graph::Node{std::move(id), std::move(name), std::move(mac)};
}

// Builds a delta edge with its label ready made, since the delta writer takes the label from the
// edge. For "UDP", 53 and 2 the label is "UDP:53 (2)".
graph::Edge edge(std::string source, std::string target, std::string protocol,
                 std::uint16_t dstPort, std::int64_t count) {
  graph::Edge result;
  result.Source = std::move(source);
  result.Target = std::move(target);
  result.Label = protocol + ":" + std::to_string(dstPort) + " (" + std::to_string(count) + ")";
  // Moved only after the label has been built from it; the other order would build the label from
  // a moved-from string.
  result.Protocol = std::move(protocol);
  result.DstPort = dstPort;
  result.Count = count;
  return result;
}

// Starts from an empty string, because writeSnapshot appends and does not clear.
std::string snapshotText(const graph::GraphSnapshot& snapshot) {
  std::string out;
  writeSnapshot(out, snapshot);
  return out;
}

std::string deltaText(const graph::GraphDelta& delta) {
  std::string out;
  writeDelta(out, delta);
  return out;
}

// Hosts shared by the tests, with addresses from the ranges reserved for documentation. The
// expected texts repeat these ids, names and addresses literally, so a change here must be made
// there too.
const graph::Node kFirstHost = node("node-1-192.0.2.10", "192.0.2.10", "00:00:5e:00:53:01");
const graph::Node kSecondHost = node("node-2-198.51.100.7", "198.51.100.7", "00:00:5e:00:53:02");
const graph::Node kThirdHost = node("node-3-198.51.100.20", "198.51.100.20", "00:00:5e:00:53:03");

TEST(MessageWriter, SnapshotOfTwoHostsAndOneConversation) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {kFirstHost, kSecondHost};
  // 0 and 1 are positions in Nodes and must come out as the two ids. The edge holds no label:
  // "TCP:443 (3)" is put together from protocol, port and count.
  snapshot.Edges = {graph::SnapshotEdge{0, 1, "TCP", 443, 3}};
  // The j delimiter is needed because the label ends in a parenthesis followed by a quote, which
  // would close a plain raw string. The line break before the closing delimiter is the newline
  // that ends the message.
  EXPECT_EQ(
      snapshotText(snapshot),
      R"j({"nodes":[{"id":"node-1-192.0.2.10","name":"192.0.2.10","mac":"00:00:5e:00:53:01"},{"id":"node-2-198.51.100.7","name":"198.51.100.7","mac":"00:00:5e:00:53:02"}],"edges":[{"source":"node-1-192.0.2.10","target":"node-2-198.51.100.7","label":"TCP:443 (3)","protocol":"TCP","dstPort":443,"count":3}]}
)j");
}

// Asked for, bytes follow a node's mac and an edge's count; asked for
// nothing, the snapshot is the plain one byte for byte.
TEST(MessageWriter, SnapshotWithBytesAddsThemAfterEachObjectsOwnMembers) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {kFirstHost, kSecondHost};
  snapshot.Edges = {graph::SnapshotEdge{0, 1, "TCP", 443, 3, 4500},
                    graph::SnapshotEdge{1, 0, "TCP", 50000, 2, 104}};
  std::string withBytes;
  writeSnapshot(withBytes, snapshot, Additions{.bytes = true});
  EXPECT_EQ(
      withBytes,
      R"j({"nodes":[{"id":"node-1-192.0.2.10","name":"192.0.2.10","mac":"00:00:5e:00:53:01","bytes":4604},{"id":"node-2-198.51.100.7","name":"198.51.100.7","mac":"00:00:5e:00:53:02","bytes":4604}],"edges":[{"source":"node-1-192.0.2.10","target":"node-2-198.51.100.7","label":"TCP:443 (3)","protocol":"TCP","dstPort":443,"count":3,"bytes":4500},{"source":"node-2-198.51.100.7","target":"node-1-192.0.2.10","label":"TCP:50000 (2)","protocol":"TCP","dstPort":50000,"count":2,"bytes":104}]}
)j");
  std::string plain;
  writeSnapshot(plain, snapshot, Additions{});
  EXPECT_EQ(plain, snapshotText(snapshot));
}

TEST(Additions, ListsNameWhatIsAskedForAndUnknownNamesAreRefused) {
  EXPECT_EQ(parseAdditions(""), Additions{});
  EXPECT_EQ(parseAdditions("bytes"), Additions{.bytes = true});
  EXPECT_EQ(parseAdditions("bytes,,bytes"), Additions{.bytes = true});
  EXPECT_EQ(parseAdditions("bytes,colour"), std::nullopt);
  EXPECT_EQ(parseAdditions("Bytes"), std::nullopt);
}

// A snapshot's empty lists are written as [], unlike a delta's, which are written as null.
TEST(MessageWriter, EmptySnapshotHasEmptyArrays) {
  EXPECT_EQ(snapshotText(graph::GraphSnapshot{}), "{\"nodes\":[],\"edges\":[]}\n");
}

// A delta list without entries is written as null, but its key stays, so the object has the same
// four keys whatever changed.
TEST(MessageWriter, DeltaOfNewHostAndTwoPacketsLeavesRemovalsNull) {
  graph::GraphDelta delta;
  delta.AddNodes = {kThirdHost};
  delta.UpdateEdges = {edge(kFirstHost.ID, kThirdHost.ID, "UDP", 53, 2)};  // one entry per edge
  EXPECT_EQ(
      deltaText(delta),
      R"j({"addNodes":[{"id":"node-3-198.51.100.20","name":"198.51.100.20","mac":"00:00:5e:00:53:03"}],"updateEdges":[{"source":"node-1-192.0.2.10","target":"node-3-198.51.100.20","label":"UDP:53 (2)","protocol":"UDP","dstPort":53,"count":2}],"removeNodeIDs":null,"removeEdgeKeys":null}
)j");
}

// With at most two entries a part, the four entries make two parts: the node and the edge, then
// the two removals. Each part is a complete message with all four keys, and null stands for the
// lists it has no share of.
TEST(MessageWriter, EachPartOfACutDeltaIsADeltaOfItsOwn) {
  graph::GraphDelta delta;
  delta.AddNodes = {kThirdHost};
  delta.UpdateEdges = {edge(kFirstHost.ID, kThirdHost.ID, "UDP", 53, 2)};
  delta.RemoveNodeIDs = {kSecondHost.ID};
  delta.RemoveEdgeKeys = {"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"};
  std::vector<std::string> texts;
  // The parts refer to entries inside `delta` rather than holding copies of the nodes, so `delta`
  // has to outlive them.
  for (const DeltaPart& part : splitDelta(delta, 2)) {
    texts.emplace_back();
    writeDelta(texts.back(), part);
  }
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{
          R"j({"addNodes":[{"id":"node-3-198.51.100.20","name":"198.51.100.20","mac":"00:00:5e:00:53:03"}],"updateEdges":[{"source":"node-1-192.0.2.10","target":"node-3-198.51.100.20","label":"UDP:53 (2)","protocol":"UDP","dstPort":53,"count":2}],"removeNodeIDs":null,"removeEdgeKeys":null}
)j",
          R"j({"addNodes":null,"updateEdges":null,"removeNodeIDs":["node-2-198.51.100.7"],"removeEdgeKeys":["node-1-192.0.2.10-\u003enode-2-198.51.100.7:TCP:443"]}
)j"}));
}

TEST(MessageWriter, DeltaOfPruneLeavesAdditionsNullAndEscapesArrow) {
  graph::GraphDelta delta;
  delta.RemoveNodeIDs = {kSecondHost.ID};
  delta.RemoveEdgeKeys = {"node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"};
  EXPECT_EQ(
      deltaText(delta),
      R"j({"addNodes":null,"updateEdges":null,"removeNodeIDs":["node-2-198.51.100.7"],"removeEdgeKeys":["node-1-192.0.2.10-\u003enode-2-198.51.100.7:TCP:443"]}
)j");
}

TEST(MessageWriter, InterfaceListInListOrder) {
  const std::vector<std::string> names = {"Example Ethernet Adapter", "Example Wireless Adapter"};
  std::string out;
  writeInterfaceList(out, names);
  EXPECT_EQ(out, "[\"Example Ethernet Adapter\",\"Example Wireless Adapter\"]\n");
}

TEST(MessageWriter, InterfaceNamesWithAmpersandAndAccentsAreEscapedOnlyWhereNeeded) {
  const std::vector<std::string> names = {"Intel & Co Adapter", "Carte réseau sans fil"};
  std::string out;
  writeInterfaceList(out, names);
  EXPECT_EQ(out, "[\"Intel \\u0026 Co Adapter\",\"Carte réseau sans fil\"]\n");
}

// A missing hardware address is written as an empty string; the key is neither dropped nor set to
// null.
TEST(MessageWriter, NodeWithoutHardwareAddressHasEmptyMac) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {node("node-1-2001:db8::1", "2001:db8::1", "")};
  EXPECT_EQ(snapshotText(snapshot),
            R"j({"nodes":[{"id":"node-1-2001:db8::1","name":"2001:db8::1","mac":""}],"edges":[]})j"
            "\n");
}

// Covers both ends of the port and count ranges. The smallest 64-bit count has no positive
// counterpart in its own type, so a digit writer that simply negates the value would overflow on
// it. Both edges run from node 0 to itself, which is allowed.
TEST(MessageWriter, CountsAndPortsArePlainIntegersAcrossTheirRange) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {kFirstHost};
  snapshot.Edges = {
      graph::SnapshotEdge{0, 0, "UDP", 0, std::numeric_limits<std::int64_t>::max()},
      graph::SnapshotEdge{0, 0, "UDP", 65535, std::numeric_limits<std::int64_t>::min()}};
  const std::string text = snapshotText(snapshot);
  EXPECT_NE(text.find(R"j("label":"UDP:0 (9223372036854775807)","protocol":"UDP","dstPort":0,)j"
                      R"j("count":9223372036854775807})j"),
            std::string::npos);
  EXPECT_NE(text.find(R"j("label":"UDP:65535 (-9223372036854775808)","protocol":"UDP",)j"
                      R"j("dstPort":65535,"count":-9223372036854775808})j"),
            std::string::npos);
}

// The counts sit where the number of digits changes, such as 9 and 10 or 9999 and 10000, where a
// writer working in groups of digits could drop or add a zero.
TEST(MessageWriter, CountsAtEveryDigitBoundaryAreWrittenInFull) {
  const std::int64_t counts[] = {0,         1,          9,     10,         99,
                                 100,       9999,       10000, 10001,      99999999,
                                 100000000, 1234567890, -1,    -100000000, 70000};
  for (const std::int64_t count : counts) {
    graph::GraphSnapshot snapshot;
    snapshot.Nodes = {kFirstHost};
    snapshot.Edges = {
        graph::SnapshotEdge{0, 0, "TCP", static_cast<std::uint16_t>(count & 0xFFFF), count}};
    // The port is the low 16 bits of the count, which varies its digits too: 70000 gives 4464 and
    // -1 gives 65535. The mask matches the cast in the edge above.
    const std::string port = std::to_string(count & 0xFFFF);
    const std::string text = std::to_string(count);
    // The closing brace in the searched text pins the end of the count; without it a count of 9
    // would also be found in 99.
    EXPECT_NE(snapshotText(snapshot).find("\"label\":\"TCP:" + port + " (" + text +
                                          ")\",\"protocol\":\"TCP\",\"dstPort\":" + port +
                                          ",\"count\":" + text + "}"),
              std::string::npos)
        << count;
  }
}

TEST(MessageWriter, SnapshotEscapesTheLabelLikeItsProtocol) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {kFirstHost};
  snapshot.Edges = {graph::SnapshotEdge{0, 0, "A<B\xE2", 7, 1}};
  const std::string expected = R"j("label":"A\u003cB\ufffd:7 (1)","protocol":"A\u003cB\ufffd")j";
  EXPECT_NE(snapshotText(snapshot).find(expected), std::string::npos);
}

// Index 7 lies beyond the single node. That end is written as an empty string instead of reading
// past the list, and the other end is unaffected.
TEST(MessageWriter, SnapshotEdgeWithIndexOutsideNodeListHasEmptyEnds) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {kFirstHost};
  snapshot.Edges = {graph::SnapshotEdge{0, 7, "TCP", 80, 1}};
  EXPECT_NE(snapshotText(snapshot).find(R"j({"source":"node-1-192.0.2.10","target":"","label")j"),
            std::string::npos);
}

// Compares a large message with one built plainly, field by field. The expected text uses
// appendString itself, so this test pins layout, order and separators, while the escaped bytes are
// pinned by the table of string cases.
TEST(MessageWriter, LargeSnapshotMatchesFieldByFieldWriting) {
  graph::GraphSnapshot snapshot;
  std::string expected = "{\"nodes\":[";
  for (int i = 0; i < 5000; ++i) {
    // Splits the index into two address bytes: 300 gives 10.0.1.44.
    const std::string name = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // Odd hosts have an empty address and even ones a text in which every character needs
    // escaping, so both kinds alternate throughout.
    snapshot.Nodes.push_back(
        node("node-" + std::to_string(i + 1) + "-" + name, name, i % 2 ? "" : "<&>"));
    const graph::Node& added = snapshot.Nodes.back();
    // Two appends, not "," + string: gcc 12 at -O3 reports a false overlap
    // (-Wrestrict) inside that operator+.
    if (i) expected += ',';
    expected += "{\"id\":";
    appendString(expected, added.ID);
    expected += ",\"name\":";
    appendString(expected, added.Name);
    expected += ",\"mac\":";
    appendString(expected, added.MAC);
    expected += "}";
  }
  expected += "],\"edges\":[";
  for (std::uint32_t i = 0; i < 20000; ++i) {
    // Every third edge, starting with the first, has a protocol with a two-byte character and a
    // quote, which must be escaped in the label and in the protocol field.
    const std::string protocol = i % 3 ? "TCP" : "\u00e9\"";
    // The ends wrap around the 5000 nodes: edge 800 runs from node 800 to node 600, as 5600 % 5000
    // is 600.
    snapshot.Edges.push_back(graph::SnapshotEdge{i % 5000, (i * 7) % 5000, protocol, 443, i});
    if (i) expected += ',';
    expected += "{\"source\":";
    appendString(expected, snapshot.Nodes[i % 5000].ID);
    expected += ",\"target\":";
    appendString(expected, snapshot.Nodes[(i * 7) % 5000].ID);
    expected += ",\"label\":";
    appendString(expected, protocol + ":443 (" + std::to_string(i) + ")");
    expected += ",\"protocol\":";
    appendString(expected, protocol);
    expected += ",\"dstPort\":443,\"count\":" + std::to_string(i) + "}";
  }
  expected += "]}\n";
  EXPECT_EQ(snapshotText(snapshot), expected);
}

// The writers must leave earlier content alone, as callers may build a larger text in one string.
// Only the message adds a newline; appendString does not.
TEST(MessageWriter, WritersAppendAfterExistingContent) {
  std::string out = "kept";
  writeSnapshot(out, graph::GraphSnapshot{});
  appendString(out, "x");
  EXPECT_EQ(out, "kept{\"nodes\":[],\"edges\":[]}\n\"x\"");
}

// One row of the escaping table. The name becomes part of the test's name, so it must be unique
// and use only characters that googletest accepts there.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string written;  // between the quotes
};

class StringEscapes : public testing::TestWithParam<EscapeCase> {};

// The quotes are added here because appendString writes them itself, even around an empty text.
TEST_P(StringEscapes, WritesExpectedBytes) {
  std::string out;
  appendString(out, GetParam().text);
  EXPECT_EQ(out, "\"" + GetParam().written + "\"");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, StringEscapes,
    testing::Values(
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PlainAsciiUnchanged", "Ethernet 2 (eth0) #1 ~!", "Ethernet 2 (eth0) #1 ~!"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
        EscapeCase{"SlashUnchanged", "a/b", "a/b"},
        EscapeCase{"NamedControls", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        EscapeCase{"OtherControlsAsLowercaseHex", "\x00\x01\x0b\x1f"s,
                   "\\u0000\\u0001\\u000b\\u001f"},
        EscapeCase{"DeleteUnchanged", "\x7f", "\x7f"},
        EscapeCase{"HtmlSignificant", "<a href=x>&amp;", "\\u003ca href=x\\u003e\\u0026amp;"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"NeighboursOfSeparatorsUnchanged", "\u2027\u202a", "\u2027\u202a"},
        EscapeCase{"AccentedLettersUnchanged", "Réseau sans fil", "Réseau sans fil"},
        EscapeCase{"FourByteCharacterUnchanged", "\U0001F600", "\U0001F600"},
        EscapeCase{"LargestCodePointUnchanged", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        EscapeCase{"ReplacementCharacterUnchanged", "\uFFFD", "\uFFFD"},
        EscapeCase{"StrayContinuationByte", "a\x80z", "a\\ufffdz"},
        EscapeCase{"ByteNeverInUtf8", "\xFF\xFE", "\\ufffd\\ufffd"},
        EscapeCase{"TruncatedSequenceEachByte", "\xE2\x82", "\\ufffd\\ufffd"},
        EscapeCase{"TruncatedSequenceBeforeAscii",
                   "\xE2\x82"
                   "A",
                   "\\ufffd\\ufffdA"},
        EscapeCase{"OverlongSlash", "\xC0\xAF", "\\ufffd\\ufffd"},
        EscapeCase{"OverlongThreeByte", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"EncodedSurrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"BeyondLargestCodePoint", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"InvalidLeadThenValidCharacter", "\xF8\xC3\xA9", "\\ufffd\xC3\xA9"},
        EscapeCase{"ArrowOfEdgeKey", "a->b", "a-\\u003eb"},
        EscapeCase{"LongPlainAscii", "node-123456-2001:db8:85a3::8a2e:370:7334",
                   "node-123456-2001:db8:85a3::8a2e:370:7334"},
        EscapeCase{"EscapesAtEveryPositionOfLongText", "<bcdefg>&ijklmn\"pqrstu\\",
                   "\\u003cbcdefg\\u003e\\u0026ijklmn\\\"pqrstu\\\\"},
        EscapeCase{"ControlByteAfterLongRun", "abcdefghijklmnop\x01", "abcdefghijklmnop\\u0001"},
        EscapeCase{"CharacterAcrossEightByteBoundary", "abcdefg\u00e9hijklmno\U0001F600",
                   "abcdefg\u00e9hijklmno\U0001F600"},
        EscapeCase{"SeparatorAcrossEightByteBoundary", "abcdef\u2028ghijklmnop",
                   "abcdef\\u2028ghijklmnop"},
        EscapeCase{"EscapesAroundSixteenByteBoundaries",
                   "abcdefghijklmno<pqrstuvwxyz01234\u00e9>6789",
                   "abcdefghijklmno\\u003cpqrstuvwxyz01234\u00e9\\u003e6789"},
        EscapeCase{"InvalidBytesInLongText", "abcdefgh\xC3(ijklmnop\xE2\x82",
                   "abcdefgh\\ufffd(ijklmnop\\ufffd\\ufffd"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hostloom::server::json
