#pragma once
// A listening TCP socket on a loopback address, opened before the server runs
// so that early connections wait in its backlog.
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace hostloom::server {

// The operating system's socket handle: a descriptor on POSIX, a SOCKET
// (pointer-sized) on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

class BoundSocket {
 public:
  // Resolves "localhost" and binds the first IPv4 result (else the first
  // result) on `port`, or on a port the system picks when it is 0.
  static Result<BoundSocket> open(unsigned short port = 0);

  BoundSocket() = default;
  BoundSocket(BoundSocket&& other) noexcept;
  BoundSocket& operator=(BoundSocket&& other) noexcept;
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket();

  // False once released or moved from.
  bool valid() const { return fd_ != kNoSocket; }
  bool isIpv6() const { return ipv6_; }
  // "host:port", an IPv6 host in square brackets.
  const std::string& address() const { return address_; }
  // The bound address alone, an IPv6 one without brackets.
  const std::string& host() const { return host_; }
  unsigned short port() const { return port_; }
  // Gives up ownership of the descriptor.
  NativeSocket release();

 private:
  BoundSocket(NativeSocket fd, bool ipv6, std::string address);
  NativeSocket fd_ = kNoSocket;
  bool ipv6_ = false;
  std::string address_;
  std::string host_;
  unsigned short port_ = 0;
};

}  // namespace hostloom::server
