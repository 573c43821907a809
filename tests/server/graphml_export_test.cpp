// GET /graph.graphml read back by a real GraphML reader (networkx): the
// same nodes, edges and attributes as the graph, typed as declared, with
// texts that need escaping or replacing intact or replaced as XML demands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "address_values.hpp"
#include "graph/graph_types.hpp"
#include "names/host_address.hpp"
#include "names/mac_vendors.hpp"
#include "server/graphml/graphml_writer.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

// What the GraphML reader makes of `document`, written to a file of its own
// under the test's temporary folder first.
std::string readBack(const std::string& document, const std::string& fileName) {
  const std::string path = ::testing::TempDir() + fileName;
  std::ofstream(path, std::ios::binary) << document;
  const std::string command =
      std::string(HOSTLOOM_SYSTEM_PYTHON) + " " + HOSTLOOM_GRAPHML_READER + " " + path + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) {
    std::remove(path.c_str());
    return "cannot run " + command;
  }
  std::string output;
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
    output.append(buffer, read);
  }
  pipe.reset();
  std::remove(path.c_str());
  return output;
}

// Sends one packet as a batch of its own. The span points at the by-value parameter, which lives
// until the call returns.
void addPacketInfo(graph::Graph& graph, PacketInfo packet) {
  graph.ProcessPacketBatch(std::span<const PacketInfo>(&packet, 1));
}

// Each packet an IP datagram of 60 bytes.
PacketInfo packet(std::string src, std::string dst, std::string protocol, std::uint16_t port,
                  std::string srcMac = {}) {
  PacketInfo p;
  p.SrcIP = testing::ip(std::move(src));
  p.DstIP = testing::ip(std::move(dst));
  p.Protocol = testing::protocol(protocol);
  p.DstPort = port;
  p.SrcMAC = testing::mac(std::move(srcMac));
  p.Count = 1;
  p.Bytes = 60;
  return p;
}

using graph::WallClock;

// Checks that every time in a reader's output is a UTC time of the form
// 2026-12-30T23:08:01.123Z within [from, to] (to the millisecond), and
// writes it as "<time>", so the rest compares as text.
std::string timesChecked(const std::string& read, WallClock::time_point from,
                         WallClock::time_point to) {
  using namespace std::chrono;
  static const std::regex kTime(R"("(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z")");
  std::string out;
  auto last = read.cbegin();
  for (std::sregex_iterator it(read.begin(), read.end(), kTime), end; it != end; ++it) {
    const std::smatch& m = *it;
    const auto part = [&](int i) { return std::stoi(m[i].str()); };
    const sys_days day{year{part(1)} / month{static_cast<unsigned>(part(2))} /
                       std::chrono::day{static_cast<unsigned>(part(3))}};
    const auto time =
        day + hours{part(4)} + minutes{part(5)} + seconds{part(6)} + milliseconds{part(7)};
    EXPECT_GE(time, floor<milliseconds>(from)) << m.str();
    EXPECT_LE(time, to) << m.str();
    out.append(last, m[0].first).append("\"<time>\"");
    last = m[0].second;
  }
  return out.append(last, read.cend());
}

TEST(GraphmlExportTest, ANetworkxReaderGetsTheSameNodesEdgesAndAttributes) {
  LogCapture log;
  RunningServer server;
  graph::Graph& g = server.graph();
  const WallClock::time_point before = WallClock::now();
  addPacketInfo(g, packet("10.0.0.5", "8.8.8.8", "UDP", 53, "aa:bb:cc:dd:ee:01"));
  addPacketInfo(g, packet("10.0.0.5", "8.8.8.8", "UDP", 53, "aa:bb:cc:dd:ee:01"));
  addPacketInfo(g, packet("10.0.0.5", "8.8.8.8", "TCP", 443));
  addPacketInfo(g, packet("192.168.1.9", "fe80::1", "SCTP", 0));
  const WallClock::time_point after = WallClock::now();

  const HttpReply reply = fetch(server.port(), HttpRequest{"GET", "/graph.graphml", {}, {}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/graphml+xml; charset=utf-8");
  EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"hostloom_graph.graphml\"");
  EXPECT_TRUE(log.contains("Serving /graph.graphml request"));

  const std::string read =
      timesChecked(readBack(reply.body, "hostloom_graphml_export_test.graphml"), before, after);

  const std::string expected =
      "directed\n"
      R"(["edge", "node-1-10.0.0.5", "node-2-8.8.8.8", "node-1-10.0.0.5->node-2-8.8.8.8:TCP:443", "TCP", 443, 1, "<time>", "<time>", 60])"
      "\n"
      R"(["edge", "node-1-10.0.0.5", "node-2-8.8.8.8", "node-1-10.0.0.5->node-2-8.8.8.8:UDP:53", "UDP", 53, 2, "<time>", "<time>", 120])"
      "\n"
      R"(["edge", "node-3-192.168.1.9", "node-4-fe80::1", "node-3-192.168.1.9->node-4-fe80::1:SCTP:0", "SCTP", 0, 1, "<time>", "<time>", 60])"
      "\n"
      R"(["node", "node-1-10.0.0.5", "10.0.0.5", "aa:bb:cc:dd:ee:01", true, null, 180])"
      "\n"
      R"(["node", "node-2-8.8.8.8", "8.8.8.8", null, false, null, 180])"
      "\n"
      R"(["node", "node-3-192.168.1.9", "192.168.1.9", null, true, null, 60])"
      "\n"
      R"(["node", "node-4-fe80::1", "fe80::1", null, false, null, 60])"
      "\n";
  EXPECT_EQ(read, expected) << reply.body;
}

// Texts a packet cannot bring (its addresses and protocol are binary), but
// a writer must not trust that: markup characters, a control byte, a byte
// that is not UTF-8, a non-character.
TEST(GraphmlExportTest, TextsThatNeedEscapingOrReplacingReachTheReaderIntact) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {{"node-5-172.16.0.1", "172.16.0.1", "mac \xff\xef\xbf\xbe end"},
                    {"node-6-a<b>&\"c'd", "a<b>&\"c'd", ""}};
  using namespace std::chrono;
  const WallClock::time_point first = sys_days{2026y / December / 30} + 23h + 8min + 1s + 123ms;
  snapshot.Edges = {{0, 1, "T\tC\x01P", 65535, 1, 1500, first, first + 2h + 5ms},
                    {1, 0, "UDP", 53, 4}};  // a copy made without times
  std::string document;
  server::graphml::writeGraphml(document, snapshot);

  const std::string read = readBack(document, "hostloom_graphml_texts_test.graphml");

  const std::string expected =
      "directed\n"
      R"(["edge", "node-5-172.16.0.1", "node-6-a<b>&\"c'd", "node-5-172.16.0.1->node-6-a<b>&\"c'd:T\tC\ufffdP:65535", "T\tC\ufffdP", 65535, 1, "2026-12-30T23:08:01.123Z", "2026-12-31T01:08:01.128Z", 1500])"
      "\n"
      R"(["edge", "node-6-a<b>&\"c'd", "node-5-172.16.0.1", "node-6-a<b>&\"c'd->node-5-172.16.0.1:UDP:53", "UDP", 53, 4, null, null, 0])"
      "\n"
      R"(["node", "node-5-172.16.0.1", "172.16.0.1", "mac \ufffd\ufffd end", true, null, 1500])"
      "\n"
      R"(["node", "node-6-a<b>&\"c'd", "a<b>&\"c'd", null, false, null, 1500])"
      "\n";
  EXPECT_EQ(read, expected) << document;
}

TEST(GraphmlExportTest, CollectedEdgesNameTheirExporters) {
  graph::GraphSnapshot snapshot;
  snapshot.Nodes = {{"node-1-198.18.7.2", "198.18.7.2", ""},
                    {"node-2-198.18.7.3", "198.18.7.3", ""}};
  snapshot.Edges = {{0, 1, "TCP", 443, 3, 180}, {1, 0, "TCP", 40000, 2, 120}};
  std::string plain;
  server::graphml::writeGraphml(plain, snapshot);
  EXPECT_EQ(plain.find("exporters"), std::string::npos) << "no key without a collector";
  const server::graphml::EdgeExporterNames exporters{
      {server::graphml::exporterEdgeKey("198.18.7.2", "198.18.7.3", "TCP", 443),
       "198.18.7.1:2055 domain 0; 198.18.7.9:4739 domain <3>"}};
  std::string document;
  server::graphml::writeGraphml(document, snapshot, {}, exporters);
  EXPECT_NE(document.find("<key id=\"exporters\" for=\"edge\" attr.name=\"exporters\""),
            std::string::npos);
  const std::string data =
      "<data key=\"exporters\">198.18.7.1:2055 domain 0; 198.18.7.9:4739 domain &lt;3&gt;</data>";
  ASSERT_NE(document.find(data), std::string::npos) << document;
  EXPECT_EQ(document.find(data, document.find(data) + 1), std::string::npos) << "one edge only";
  // Still a document the reader reads whole.
  EXPECT_FALSE(readBack(document, "hostloom_graphml_exporters_test.graphml").empty());
}

TEST(GraphmlExportTest, LearnedNamesAreNodeAttributesAndSurviveMarkupCharacters) {
  LogCapture log;
  RunningServer server;
  const WallClock::time_point before = WallClock::now();
  addPacketInfo(server.graph(), packet("10.0.0.5", "203.0.113.7", "TCP", 25));
  addPacketInfo(server.graph(), packet("10.0.0.5", "2001:db8::1", "TCP", 443));
  const WallClock::time_point after = WallClock::now();
  const std::uint8_t mail[4] = {203, 0, 113, 7};
  names::HostAddress v6{6, {0x20, 0x01, 0x0d, 0xb8}};
  v6.bytes[15] = 1;
  server.names().learn(names::ipv4Address(mail), "mail.example.org");
  server.names().learn(v6, "a<b>&\"c'd");

  const HttpReply reply = fetch(server.port(), HttpRequest{"GET", "/graph.graphml", {}, {}});
  ASSERT_EQ(reply.status, 200);
  const std::string read =
      timesChecked(readBack(reply.body, "hostloom_graphml_names_test.graphml"), before, after);
  const std::string expected =
      "directed\n"
      R"(["edge", "node-1-10.0.0.5", "node-2-203.0.113.7", "node-1-10.0.0.5->node-2-203.0.113.7:TCP:25", "TCP", 25, 1, "<time>", "<time>", 60])"
      "\n"
      R"(["edge", "node-1-10.0.0.5", "node-3-2001:db8::1", "node-1-10.0.0.5->node-3-2001:db8::1:TCP:443", "TCP", 443, 1, "<time>", "<time>", 60])"
      "\n"
      R"(["node", "node-1-10.0.0.5", "10.0.0.5", null, true, null, 120])"
      "\n"
      R"(["node", "node-2-203.0.113.7", "203.0.113.7", null, false, "mail.example.org", 60])"
      "\n"
      R"(["node", "node-3-2001:db8::1", "2001:db8::1", null, false, "a<b>&\"c'd", 60])"
      "\n";
  EXPECT_EQ(read, expected) << reply.body;
}

// The vendor of a known MAC prefix is a node attribute, in the GraphML
// export and in /vendors; an unknown MAC gets none.
TEST(GraphmlExportTest, KnownMacVendorsAreNodeAttributesAndListedByVendors) {
  LogCapture log;
  RunningServer server;
  names::MacVendors vendors;
  vendors.addRegistry(
      "MA-L,B827EB,Raspberry Pi Foundation,Cambridge\nMA-L,001B63,\"A & B, Inc.\",X\n");
  server.server().useVendors(vendors);
  addPacketInfo(server.graph(), packet("10.0.0.5", "10.0.0.6", "UDP", 53, "b8:27:eb:12:34:56"));
  addPacketInfo(server.graph(), packet("10.0.0.7", "10.0.0.8", "UDP", 53, "00:1b:63:00:00:01"));
  addPacketInfo(server.graph(), packet("10.0.0.9", "10.0.0.8", "UDP", 53, "02:00:00:00:00:01"));

  const HttpReply reply = fetch(server.port(), HttpRequest{"GET", "/graph.graphml", {}, {}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<key id=\"vendor\" for=\"node\" attr.name=\"vendor\" "
                            "attr.type=\"string\"/>"),
            std::string::npos);
  EXPECT_NE(reply.body.find("<data key=\"mac\">b8:27:eb:12:34:56</data>\n"
                            "      <data key=\"vendor\">Raspberry Pi Foundation</data>"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("<data key=\"vendor\">A &amp; B, Inc.</data>"), std::string::npos);
  EXPECT_EQ(std::regex_search(reply.body,
                              std::regex("02:00:00:00:00:01</data>\n      <data key=\"vendor\">")),
            false);

  const HttpReply listed = fetch(server.port(), HttpRequest{"GET", "/vendors", {}, {}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(listed.body,
            "{\"vendors\":{\"00:1b:63:00:00:01\":\"A \\u0026 B, Inc.\","
            "\"b8:27:eb:12:34:56\":\"Raspberry Pi Foundation\"}}\n");
}

TEST(GraphmlExportTest, AnEmptyGraphIsAnEmptyDocumentAndOtherMethodsAreRefused) {
  LogCapture log;
  RunningServer server;
  const HttpReply reply = fetch(server.port(), HttpRequest{"GET", "/graph.graphml", {}, {}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(readBack(reply.body, "hostloom_graphml_empty_test.graphml"), "directed\n");
  EXPECT_EQ(fetch(server.port(), HttpRequest{"POST", "/graph.graphml", {}, {}}).status, 405);
  EXPECT_EQ(fetch(server.port(),
                  HttpRequest{"GET", "/graph.graphml", {{"Origin", "http://example.com"}}, {}})
                .status,
            403);
}

}  // namespace
}  // namespace hostloom::testing
