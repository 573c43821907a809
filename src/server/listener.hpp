#pragma once
// A listening TCP socket on a loopback address, opened before the server runs
// so that early connections wait in its backlog.
#include <string>

namespace hostloom {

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

  bool valid() const { return fd_ >= 0; }
  bool isIpv6() const { return ipv6_; }
  // "host:port", an IPv6 host in square brackets.
  const std::string& address() const { return address_; }
  // Gives up ownership of the descriptor.
  int release();

 private:
  Listener(int fd, bool ipv6, std::string address);
  int fd_ = -1;
  bool ipv6_ = false;
  std::string address_;
};

}  // namespace hostloom
