#include "server/bound_socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

#include "server/net.hpp"

namespace hostloom::server {
namespace {

using tcp = net::ip::tcp;

std::string addressText(const tcp::endpoint& endpoint) {
  const auto host = endpoint.address().to_string();
  const auto port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

// Prefers an IPv4 result, as a browser given "localhost" may try either.
tcp::endpoint chooseEndpoint(const tcp::resolver::results_type& results) {
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  // Needs at least one result; open checks that before calling.
  return results.begin()->endpoint();
}

#ifdef _WIN32
using SocketLength = int;
#else
using SocketLength = socklen_t;
#endif

// Call this right after the failing call, as later system calls may overwrite the code.
boost::system::error_code lastSocketError() {
#ifdef _WIN32
  const int code = ::WSAGetLastError();
#else
  const int code = errno;
#endif
  return {code, boost::asio::error::get_system_category()};
}

NativeSocket openSocket(int family) {
#ifdef _WIN32
  const SOCKET fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  return fd == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(fd);
#else
  // Not inherited by the browser launcher or any other child.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
}

void closeSocket(NativeSocket fd) {
  // Moved-from and released sockets hold kNoSocket, so closing them does nothing.
  if (fd == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif
}

// A fixed port is taken again at once after a restart, while the last run's
// connections still linger in TIME_WAIT. Linux never lets this share a port
// with another listener; Windows would, so it is left alone there.
bool allowQuickRebind(NativeSocket fd) {
#ifdef _WIN32
  (void)fd;
  return true;
#else
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
#endif
}

}  // namespace

BoundSocket::BoundSocket(NativeSocket fd, bool ipv6, std::string address)
    : fd_(fd), ipv6_(ipv6), address_(std::move(address)) {}

// The source is left with kNoSocket, so the descriptor is closed by one owner only.
BoundSocket::BoundSocket(BoundSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoSocket)),
      ipv6_(other.ipv6_),
      address_(std::move(other.address_)),
      host_(std::move(other.host_)),
      port_(other.port_) {}

BoundSocket& BoundSocket::operator=(BoundSocket&& other) noexcept {
  // Moving onto itself must not close the descriptor it is about to keep.
  if (this != &other) {
    closeSocket(fd_);
    fd_ = std::exchange(other.fd_, kNoSocket);
    ipv6_ = other.ipv6_;
    address_ = std::move(other.address_);
    host_ = std::move(other.host_);
    port_ = other.port_;
  }
  return *this;
}

BoundSocket::~BoundSocket() {
  closeSocket(fd_);
}

// The caller must close the descriptor from here on; the address fields stay as they were.
NativeSocket BoundSocket::release() {
  return std::exchange(fd_, kNoSocket);
}

// The socket is made with the system's own calls rather than an Asio
// acceptor: on Windows an Asio socket is tied to its io_context's completion
// port and cannot be released to the server's.
Result<BoundSocket> BoundSocket::open(unsigned short port) {
  net::io_context context;  // also starts Winsock on Windows
  boost::system::error_code ec;
  tcp::resolver resolver(context);
  const auto results = resolver.resolve("localhost", std::to_string(port), ec);
  if (ec) return failure(ec.message());
  if (results.empty()) return failure("no address found for localhost");
  const tcp::endpoint endpoint = chooseEndpoint(results);
  BoundSocket listener(openSocket(endpoint.protocol().family()), endpoint.address().is_v6(), {});
  if (!listener.valid() || (port != 0 && !allowQuickRebind(listener.fd_)) ||
      ::bind(listener.fd_, endpoint.data(), static_cast<int>(endpoint.size())) != 0 ||
      ::listen(listener.fd_, SOMAXCONN) != 0) {
    return failure(lastSocketError().message());
  }
  tcp::endpoint local;
  SocketLength length = static_cast<SocketLength>(local.capacity());
  if (::getsockname(listener.fd_, local.data(), &length) != 0) {
    return failure(lastSocketError().message());
  }
  local.resize(static_cast<std::size_t>(length));
  listener.address_ = addressText(local);
  listener.host_ = local.address().to_string();
  listener.port_ = local.port();
  return listener;
}

}  // namespace hostloom::server
