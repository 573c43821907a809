#pragma once
// Real sockets for tests that need traffic a capture can see: UDP and TCP
// over 127.0.0.1 and ::1, or datagrams to any address. Failures to set one up
// throw, so a broken environment cannot pass for missing traffic.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace hostloom::testing {

class Socket {
 public:
  // `type` is SOCK_DGRAM or SOCK_STREAM; closed on exec and on scope exit.
  Socket(int family, int type);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

  // Binds to the loopback address of the family on a port the system picks.
  void bindLoopback();
  // The bound (or, once used, the system-picked) port.
  std::uint16_t port() const;

  // One datagram to `port` on the family's loopback address; false when the
  // system refused it.
  bool sendTo(std::uint16_t port, std::string_view payload = "hostloom");
  // One datagram to any address.
  bool sendTo(const sockaddr_storage& address, socklen_t length,
              std::string_view payload = "hostloom");

  void listen();
  void connectTo(std::uint16_t port);
  // Data on a connected stream; false when the system refused it.
  bool send(std::string_view payload = "hostloom");

  std::string loopbackText() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }

  // The family's loopback address with `port`.
  static sockaddr_storage loopback(int family, std::uint16_t port);

 private:
  int family_;
  int fd_;
};

}  // namespace hostloom::testing
