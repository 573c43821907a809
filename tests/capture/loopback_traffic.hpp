/*
 * Opens real sockets and sends traffic between them over loopback, in IPv4 or IPv6 according to
 * the family given. A receiving socket calls bindLoopback() and hands its port() to the sender,
 * which passes it to sendTo() or connectTo(). The descriptor belongs to the object and is closed
 * with it.
 */
#pragma once
// Real UDP and TCP traffic over 127.0.0.1 and ::1 for the live capture tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace hostloom::testing {

class Socket {
 public:
  Socket(int family, int type) : family_(family), fd_(::socket(family, type, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Binds to the loopback address of the family on a port the system picks.
  void bindLoopback() {
    // Port 0 asks the system for a free port, which port() then reads back.
    sockaddr_storage address = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
    }
  }

  // Returns the bound port in host byte order, ready to pass to sendTo() or connectTo().
  std::uint16_t port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return family_ == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  }

  void sendTo(std::uint16_t port, const std::string& payload = "hostloom") {
    sockaddr_storage address = loopback(port);
    ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
  }

  // The kernel completes handshakes for queued connections, so connectTo() can succeed although
  // nothing here accepts them.
  void listen() { ::listen(fd_, 16); }

  void connectTo(std::uint16_t port) {
    sockaddr_storage address = loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    }
  }

  std::string loopbackText() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }

 private:
  // Takes the port in host byte order. The storage is zeroed first, which leaves the IPv6 scope
  // and flow fields at 0.
  sockaddr_storage loopback(std::uint16_t port) const {
    sockaddr_storage address{};
    if (family_ == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      v6.sin6_addr = in6addr_loopback;
    }
    return address;
  }

  int family_;
  int fd_;
};

}  // namespace hostloom::testing
