#pragma once
// Real traffic on the loopback interface, and the check that a running
// hostloom (capturing on it) shows that traffic in /graph and over /ws.
#include <netinet/in.h>

#include <string>

namespace hostloom::e2e {

// A socket bound to 127.0.0.1 on a port the system picks; closed on scope exit.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int type);
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();

  static sockaddr_in loopback(int port);

  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Sends one UDP datagram and one TCP segment with data to fresh loopback
// ports, then expects both conversations in the snapshot at /graph and in the
// deltas of a WebSocket opened before the traffic. Fails the current test.
void expectLoopbackTrafficInGraphAndDeltas(int serverPort);

}  // namespace hostloom::e2e
