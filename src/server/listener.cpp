/*
 * Opens a listening socket on localhost and wraps its descriptor in a move-only owner. Asio does
 * the resolving, binding and listening inside open(), with a context that lives only for that
 * call; the bare descriptor is what survives. A descriptor of -1 marks an owner with nothing to
 * close.
 */
#include "server/listener.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

namespace hostloom {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The brackets keep an IPv6 host's colons apart from the port's: ::1 with port 8080 gives
// "[::1]:8080".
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
  // Needs a non-empty list, which open() checks before calling.
  return results.begin()->endpoint();
}

}  // namespace

Listener::Listener(int fd, bool ipv6, std::string address)
    : fd_(fd), ipv6_(ipv6), address_(std::move(address)) {}

// Leaves -1 in the source, so its destructor does not close the descriptor a second time.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ipv6_(other.ipv6_), address_(std::move(other.address_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    ipv6_ = other.ipv6_;
    address_ = std::move(other.address_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::release() {
  return std::exchange(fd_, -1);
}

Listener Listener::open(std::string& error) {
  net::io_context context;
  boost::system::error_code ec;
  tcp::resolver resolver(context);
  // Port "0" lets the system choose, so the real port is known only after binding and is read back
  // through local_endpoint().
  const auto results = resolver.resolve("localhost", "0", ec);
  if (ec || results.empty()) {
    error = ec ? ec.message() : "no address found for localhost";
    return {};
  }
  const auto endpoint = chooseEndpoint(results);
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return {};
  }
  const auto local = acceptor.local_endpoint(ec);
  if (ec) {
    error = ec.message();
    return {};
  }
  const bool ipv6 = local.address().is_v6();
  // Detaches the descriptor first; otherwise the local acceptor would close it on return.
  return Listener(acceptor.release(), ipv6, addressText(local));
}

}  // namespace hostloom
