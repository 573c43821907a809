#pragma once
// One HTTP connection: reads requests one after another, answers each through
// its route, and hands the socket over on a WebSocket upgrade. Every wait on
// the client has a deadline: for a next request, for a request's header and
// body, and for an answer whose bytes stop moving.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <memory>
#include <optional>

#include "server/connection_budget.hpp"
#include "server/http/routes.hpp"
#include "server/snapshot_leases.hpp"
#include "server/write_progress.hpp"

namespace hostloom::server {
struct ServerState;
}  // namespace hostloom::server

namespace hostloom::server::http {

class HttpSession : public EvictableConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, ServerState& state,
              ConnectionBudget::Slot slot);
  void run();
  void evict() override;

 private:
  void do_read();
  void do_await_request();
  void on_first_bytes(boost::beast::error_code ec, std::size_t bytes);
  void do_read_header();
  void on_header(boost::beast::error_code ec, std::size_t bytes);
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void handle(Request request);
  void upgrade(Request request);
  void do_capture_request(const CaptureRequest& request);
  void leaseSnapshotBody();
  void abandonSnapshotBody();
  void do_write();
  void do_write_some();
  void on_write_some(boost::beast::error_code ec, std::size_t bytes);
  void watchWrite(WriteProgress::Clock::time_point due);
  void on_watch(boost::beast::error_code ec);
  void on_written();
  void refuse(boost::beast::error_code ec);
  void close();
  void do_drain();
  void on_drain(boost::beast::error_code ec, std::size_t bytes);

  using Stream =
      boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WriteProgress>;

  Stream stream_;
  // An answer is cut once its bytes stop moving, in our writes or in the
  // kernel's queue, for the write stall; a deadline per write would cut a
  // slow reader whose kernel buffer takes longer than that to make room.
  boost::asio::steady_timer writeWatch_;
  boost::beast::flat_buffer buffer_;
  ServerState& state_;
  ConnectionBudget::Slot slot_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<SharedBody>> serializer_;
  SnapshotLeases::Lease snapshotLease_;  // while a /graph body is written
  bool logWriteFailure_ = false;
  bool quitAfterAnswer_ = false;  // the answer to /quit
  bool headRequest_ = false;
  bool drainBeforeClose_ = false;
  bool writing_ = false;  // an answer is being written
};

}  // namespace hostloom::server::http
