/*
 * Wraps one IPv4 or IPv6 socket for tests that produce real loopback traffic. The family given at
 * construction decides the address layout and length in every later call. Setup steps throw with
 * the system's reason, while the sending calls return false. A stream server calls `bindLoopback`,
 * then `listen`, and passes `port()` to the peer's `connectTo`.
 */
#include "loopback_socket.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hostloom::testing {
namespace {

// Reads `errno`, so call it directly after the failed system call, before anything else can
// overwrite it.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

socklen_t lengthOf(int family) {
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

}  // namespace

Socket::Socket(int family, int type)
    : family_(family), fd_(::socket(family, type | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) fail("socket");
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::bindLoopback() {
  // Port 0 asks the system for a free port, which keeps parallel tests from colliding; `port()`
  // tells which one it was.
  const sockaddr_storage address = loopback(family_, 0);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), lengthOf(family_)) != 0) {
    fail("bind");
  }
}

std::uint16_t Socket::port() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return family_ == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                            : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

bool Socket::sendTo(std::uint16_t port, std::string_view payload) {
  return sendTo(loopback(family_, port), lengthOf(family_), payload);
}

bool Socket::sendTo(const sockaddr_storage& address, socklen_t length, std::string_view payload) {
  // Zero counts as success here, since an empty datagram is valid.
  return ::sendto(fd_, payload.data(), payload.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address), length) >= 0;
}

void Socket::listen() {
  if (::listen(fd_, 16) != 0) fail("listen");
}

void Socket::connectTo(std::uint16_t port) {
  const sockaddr_storage address = loopback(family_, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), lengthOf(family_)) != 0) {
    fail("connect");
  }
}

bool Socket::send(std::string_view payload) {
  // Without `MSG_NOSIGNAL`, a peer that has closed the stream would raise SIGPIPE and end the test
  // process instead of giving false. An empty payload also gives false.
  return ::send(fd_, payload.data(), payload.size(), MSG_NOSIGNAL) > 0;
}

sockaddr_storage Socket::loopback(int family, std::uint16_t port) {
  // Zeroing matters for IPv6, whose flow and scope fields are not set below.
  sockaddr_storage address{};
  if (family == AF_INET) {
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

}  // namespace hostloom::testing
