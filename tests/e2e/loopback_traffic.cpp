#include "loopback_traffic.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "e2e_support.hpp"

namespace hostloom::e2e {

LoopbackSocket::LoopbackSocket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  ::close(fd_);
}

sockaddr_in LoopbackSocket::loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

namespace {

void sendUdp(int toPort) {
  LoopbackSocket sender(SOCK_DGRAM);
  const sockaddr_in to = LoopbackSocket::loopback(toPort);
  const char payload[] = "hostloom";
  ASSERT_GT(::sendto(sender.fd(), payload, sizeof payload, 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
            0);
}

void sendTcp(const LoopbackSocket& listener) {
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  LoopbackSocket client(SOCK_STREAM);
  const sockaddr_in to = LoopbackSocket::loopback(listener.port());
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const char payload[] = "hostloom";
  ASSERT_GT(::send(client.fd(), payload, sizeof payload, MSG_NOSIGNAL), 0);
}

// How an edge to `port` over `protocol` stands in a snapshot or a delta.
std::string edgeText(const std::string& protocol, int port) {
  return "\"protocol\":\"" + protocol + "\",\"dstPort\":" + std::to_string(port) + ",";
}

bool hasBoth(const std::string& text, const std::string& a, const std::string& b) {
  return text.find(a) != std::string::npos && text.find(b) != std::string::npos;
}

}  // namespace

void expectLoopbackTrafficInGraphAndDeltas(int serverPort) {
  std::optional<WebSocketClient> ws = WebSocketClient::connect(serverPort);
  ASSERT_TRUE(ws);

  LoopbackSocket udpReceiver(SOCK_DGRAM);
  LoopbackSocket tcpListener(SOCK_STREAM);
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
