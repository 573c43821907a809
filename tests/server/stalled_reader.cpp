/*
 * Opens a loopback TCP connection with a tiny receive window, so that a server writing to it soon
 * stalls, and judges the connection's state from the kernel instead of by reading. The request
 * builders supply the text to send first, and the buffer limit tells a test how much data is
 * enough to block a write.
 */
#include "stalled_reader.hpp"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <stdexcept>

namespace hostloom::testing {

StalledReader::StalledReader(unsigned short port) : socket_(AF_INET, SOCK_STREAM) {
  // Set before connecting, so the window is small from the start.
  const int smallest = 1;
  // The kernel raises this one byte to its own minimum instead of refusing it.
  if (setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest) != 0) {
    throw std::runtime_error("cannot shrink the receive buffer");
  }
  socket_.connectTo(port);
}

void StalledReader::send(std::string_view bytes) {
  if (!socket_.send(bytes)) throw std::runtime_error("cannot send the request");
}

bool StalledReader::endedByServer() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  // A failed query counts as ended. CLOSE_WAIT follows the peer's FIN, even with unread data still
  // waiting.
  if (getsockopt(socket_.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
}

std::string StalledReader::read(std::size_t bytes, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[64 * 1024];
  while (out.size() < bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole call, and less than a millisecond left truncates to zero.
    if (left <= 0ms) break;
    pollfd ready{socket_.fd(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const auto got = recv(socket_.fd(), chunk, sizeof chunk, 0);
    if (got <= 0) break;
    // The whole chunk is kept, so the result can be longer than `bytes`.
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

std::string graphRequest(unsigned short port) {
  return "GET /graph HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string webSocketRequest(unsigned short port) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

std::size_t maxSendBuffer() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  // If the file cannot be opened, `max` keeps this 4 MiB.
  std::size_t low = 0, initial = 0, max = 4 << 20;
  file >> low >> initial >> max;
  return max;
}

}  // namespace hostloom::testing
