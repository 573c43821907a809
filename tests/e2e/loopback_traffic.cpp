#include "loopback_traffic.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <thread>

#include "e2e_support.hpp"
#include "loopback_socket.hpp"

namespace hostloom::e2e {
namespace {

// A socket on 127.0.0.1 with a port the system picked.
struct BoundSocket : testing::Socket {
  explicit BoundSocket(int type) : Socket(AF_INET, type) { bindLoopback(); }
};

void sendUdp(std::uint16_t toPort) {
  BoundSocket sender(SOCK_DGRAM);
  ASSERT_TRUE(sender.sendTo(toPort));
}

void sendTcp(testing::Socket& listener) {
  // Listening is enough: the kernel completes the handshake from the backlog, so the client can
  // connect and send without an accept.
  listener.listen();
  BoundSocket client(SOCK_STREAM);
  client.connectTo(listener.port());
  ASSERT_TRUE(client.send());
}

// How an edge to `port` over `protocol` stands in a snapshot or a delta.
std::string edgeText(const std::string& protocol, int port) {
  // The trailing comma ends the number, so port 4000 does not match inside 40001.
  return "\"protocol\":\"" + protocol + "\",\"dstPort\":" + std::to_string(port) + ",";
}

bool hasBoth(const std::string& text, const std::string& a, const std::string& b) {
  return text.find(a) != std::string::npos && text.find(b) != std::string::npos;
}

}  // namespace

void expectLoopbackTrafficInGraphAndDeltas(int serverPort) {
  std::optional<WebSocketClient> ws = WebSocketClient::connect(serverPort);
  ASSERT_TRUE(ws);
  // A page starts from a snapshot, the first refresh's when it joined before
  // that; the deltas after it carry what the traffic below changes.
  const auto snapshotDeadline = Clock::now() + 5s;
  bool snapshotCame = false;
  while (!snapshotCame) {
    const std::optional<std::string> message = ws->readText(snapshotDeadline);
    if (!message) break;
    snapshotCame = message->find("\"nodes\":") != std::string::npos;
  }
  ASSERT_TRUE(snapshotCame) << "no snapshot over the WebSocket";

  BoundSocket udpReceiver(SOCK_DGRAM);
  BoundSocket tcpListener(SOCK_STREAM);
  sendUdp(udpReceiver.port());
  sendTcp(tcpListener);
  const auto deadline = Clock::now() + 5s;
  const std::string udpEdge = edgeText("UDP", udpReceiver.port());
  const std::string tcpEdge = edgeText("TCP", tcpListener.port());

  std::string snapshot;
  while (!hasBoth(snapshot, udpEdge, tcpEdge) && Clock::now() < deadline) {
    const std::optional<HttpReply> graph = httpRequest(serverPort, "GET", "/graph");
    if (graph && graph->status == 200) snapshot = graph->body;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(hasBoth(snapshot, udpEdge, tcpEdge)) << "last /graph: " << snapshot;
  EXPECT_NE(snapshot.find("\"name\":\"127.0.0.1\""), std::string::npos) << snapshot;

  // Deltas were sent while /graph was polled; they wait in the socket.
  std::string deltas;
  while (!hasBoth(deltas, udpEdge, tcpEdge)) {
    const std::optional<std::string> message = ws->readText(deadline + 1s);
    if (!message) break;
    if (message->find("\"nodes\":") == std::string::npos) deltas += *message;
  }
  EXPECT_TRUE(hasBoth(deltas, udpEdge, tcpEdge)) << "deltas: " << deltas;
}

}  // namespace hostloom::e2e
