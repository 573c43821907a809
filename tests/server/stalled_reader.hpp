#pragma once
// A client that sends a request and then stops reading, with a receive buffer
// as small as the system allows, so what the server writes piles up on its
// side. It can look at its connection's state without reading, and resume
// reading later.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "loopback_socket.hpp"

namespace hostloom::testing {

using namespace std::chrono_literals;

class StalledReader {
 public:
  explicit StalledReader(unsigned short port);

  void send(std::string_view bytes);
  // The server reset or closed the connection; nothing is read to find out.
  bool endedByServer() const;
  // Reads until `bytes` have come, the connection ends or `limit` passes;
  // returns what came.
  std::string read(std::size_t bytes, std::chrono::milliseconds limit = 10s);
  int fd() const { return socket_.fd(); }

 private:
  Socket socket_;
};

// "GET /graph" with the Host of 127.0.0.1:port.
std::string graphRequest(unsigned short port);
// A WebSocket handshake for "/ws" with the Host of 127.0.0.1:port.
std::string webSocketRequest(unsigned short port);

// The most a socket's send buffer may grow to; a message larger than twice
// this cannot sit in the kernel whole.
std::size_t maxSendBuffer();

}  // namespace hostloom::testing
