// The capture filter through the real binary, capturing on the loopback
// interface: what /set-filter lets through reaches /graph, a filter libpcap
// refuses changes nothing, and the server's own connections stay out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "loopback_capture_test_base.hpp"
#include "loopback_socket.hpp"

namespace hostloom::e2e {
namespace {

// Being bound gives each receiver a port that identifies its edge in the graph, and keeps the
// kernel from answering a datagram with an ICMP port-unreachable error.
struct UdpReceiver : testing::Socket {
  UdpReceiver() : Socket(AF_INET, SOCK_DGRAM) { bindLoopback(); }
};

// The closing comma ends the number: without it, a search for port 5353 would also find 53530.
std::string udpEdgeTo(int port) {
  return "\"protocol\":\"UDP\",\"dstPort\":" + std::to_string(port) + ",";
}

// The filter goes in unescaped, here and in setFilter, so test filters must hold no quotes or
// backslashes.
std::string filterAnswer(const std::string& filter) {
  return "{\"filter\":\"" + filter + "\"}\n";
}

class CaptureFilterTest : public LoopbackCaptureTest {
 protected:
  // A request without an answer becomes a default HttpReply, so callers can compare fields without
  // unwrapping an optional.
  HttpReply setFilter(const std::string& filter) {
    const auto reply =
        httpRequest(port_, "POST", "/set-filter", R"({"filter":")" + filter + R"("})");
    return reply.value_or(HttpReply{});
  }

  // No answer gives an empty string, which differs from every filterAnswer, since those start with
  // a brace.
  std::string filterInForce() {
    const auto reply = httpRequest(port_, "GET", "/filter");
    return reply ? reply->body : std::string();
  }

  // Polls /graph until it holds `text`; the last snapshot read.
  std::string graphOnceItHolds(const std::string& text) {
    // Starts empty, so at least one request is made. A failed poll keeps the previous snapshot,
    // and after five seconds the result may still lack `text`, so callers must search it again.
    std::string snapshot;
    const auto deadline = Clock::now() + 5s;
    while (snapshot.find(text) == std::string::npos && Clock::now() < deadline) {
      const auto graph = httpRequest(port_, "GET", "/graph");
      if (graph && graph->status == 200) snapshot = graph->body;
      std::this_thread::sleep_for(50ms);
    }
    return snapshot;
  }

  // One datagram to each, left out first: frames are captured in order, so
  // once the kept one is in the graph, the other would be too.
  std::string sendAndRead(UdpReceiver& leftOut, UdpReceiver& kept) {
    // The sender is bound to a port of its own, but the checks look at destination ports only.
    UdpReceiver sender;
    sender.sendTo(leftOut.port());
    sender.sendTo(kept.port());
    return graphOnceItHolds(udpEdgeTo(kept.port()));
  }
};

TEST_F(CaptureFilterTest, OnlyTrafficTheFilterTakesReachesTheGraphUntilItIsRemoved) {
  EXPECT_EQ(filterInForce(), filterAnswer(""));
  UdpReceiver leftOut;
  UdpReceiver kept;
  const std::string filter = "udp and dst port " + std::to_string(kept.port());

  const HttpReply set = setFilter(filter);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, filterAnswer(filter));
  EXPECT_EQ(filterInForce(), filterAnswer(filter));
  EXPECT_TRUE(waitForLog(logFile(), std::regex("Capture filter set: " + filter + "\n")));
  std::string graph = sendAndRead(leftOut, kept);
  EXPECT_NE(graph.find(udpEdgeTo(kept.port())), std::string::npos) << graph;
  EXPECT_EQ(graph.find(udpEdgeTo(leftOut.port())), std::string::npos) << graph;

  // The unbalanced parentheses cannot compile, so the answer is 400 and the earlier filter must
  // still be in force.
  const HttpReply refused = setFilter("udp and dst port ((");
  EXPECT_EQ(refused.status, 400);
  EXPECT_GT(refused.body.size(), 1u) << "libpcap's message";
  EXPECT_EQ(filterInForce(), filterAnswer(filter));

  const HttpReply removed = setFilter("");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(filterInForce(), filterAnswer(""));
  EXPECT_TRUE(waitForLog(logFile(), std::regex("Capture filter removed\n")));
  // The first datagram to this port was filtered out, so an edge to it can only come from this
  // one, sent after the removal.
  UdpReceiver sender;
  sender.sendTo(leftOut.port());
  graph = graphOnceItHolds(udpEdgeTo(leftOut.port()));
  EXPECT_NE(graph.find(udpEdgeTo(leftOut.port())), std::string::npos) << graph;
}

TEST_F(CaptureFilterTest, TheServersOwnConnectionsStayOutOfAFilterThatAsksForThem) {
  // The filter takes UDP as well, so that the marker datagram can show that captured frames do
  // reach the graph.
  const std::string own = std::to_string(port_);
  ASSERT_EQ(setFilter("tcp port " + own + " or udp").status, 200);
  // Plenty of page traffic meanwhile: every poll of /graph is a connection.
  UdpReceiver marker;
  UdpReceiver sender;
  sender.sendTo(marker.port());
  const std::string graph = graphOnceItHolds(udpEdgeTo(marker.port()));
  ASSERT_NE(graph.find(udpEdgeTo(marker.port())), std::string::npos) << graph;
  EXPECT_EQ(graph.find("\"dstPort\":" + own + ","), std::string::npos) << graph;
  // Covers the direction the check above cannot: in the server's replies the destination port is
  // the client's.
  EXPECT_EQ(graph.find("\"protocol\":\"TCP\""), std::string::npos) << graph;
}

}  // namespace
}  // namespace hostloom::e2e
