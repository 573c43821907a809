#pragma once
// One HTTP connection: reads requests one after another, answers each through
// its route, and hands the socket over on a WebSocket upgrade.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>

#include "server/http/routes.hpp"

namespace hostloom::server {
struct ServerState;
}  // namespace hostloom::server

namespace hostloom::server::http {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, ServerState& state);
  void run();

 private:
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void handle(Request request);
  void upgrade(Request request);
  void do_select(std::string interfaceName);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void refuse(boost::beast::error_code ec);
  void close();
  void do_drain();
  void on_drain(boost::beast::error_code ec, std::size_t bytes);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  ServerState& state_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Response response_;
  bool logWriteFailure_ = false;
  bool headRequest_ = false;
  bool drainBeforeClose_ = false;
};

}  // namespace hostloom::server::http
