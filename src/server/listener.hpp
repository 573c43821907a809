#pragma once
// A listening TCP socket on a loopback address, opened before the server runs
// so that early connections wait in its backlog.
#include <cstdint>
#include <string>

namespace hostloom {

// The operating system's socket handle: a descriptor on POSIX, a SOCKET
// (pointer-sized) on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

class Listener {
 public:
  // Resolves "localhost" and binds the first IPv4 result (else the first
  // result) on a port the system picks. On failure the listener is invalid and
  // `error` holds the reason.
  static Listener open(std::string& error);

  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  bool valid() const { return fd_ != kNoSocket; }
  bool isIpv6() const { return ipv6_; }
  // "host:port", an IPv6 host in square brackets.
  const std::string& address() const { return address_; }
  unsigned short port() const { return port_; }
  // Gives up ownership of the descriptor.
  NativeSocket release();

 private:
  Listener(NativeSocket fd, bool ipv6, std::string address);
  NativeSocket fd_ = kNoSocket;
  bool ipv6_ = false;
  std::string address_;
  unsigned short port_ = 0;
};

}  // namespace hostloom
