#pragma once
// Accepts connections on the listener, each on a strand of its own, until
// accepting fails for good. Running out of descriptors or memory only pauses
// accepting: one busy moment must not end the server. Each connection takes
// a place in the connection budget first.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/bound_socket.hpp"

namespace hostloom::server {

struct ServerState;

class ConnectionAcceptor : public std::enable_shared_from_this<ConnectionAcceptor> {
 public:
  using OnFailure = std::function<void(std::string)>;

  // `listenerFd` is an open, listening socket, owned from here on.
  ConnectionAcceptor(boost::asio::io_context& io, NativeSocket listenerFd, bool ipv6,
                     ServerState& state, OnFailure onFailure);

  void start();
  // Closes the listener; the failure callback then reports it.
  void stop();

 private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void do_pause();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::chrono::milliseconds backoff_{0};
  ServerState& state_;
  OnFailure onFailure_;
};

}  // namespace hostloom::server
