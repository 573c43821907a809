#pragma once
// One connected page. The hub puts messages into its queue; the session
// writes them one at a time and reads (and drops) whatever the page sends,
// noticing when the page goes away. All of its state lives on its strand.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>

#include "server/connection_budget.hpp"
#include "server/http/request.hpp"
#include "server/websocket/hub.hpp"

namespace hostloom::server::websocket {

// A larger message from a page closes its connection with 1009.
inline constexpr std::size_t kIncomingMessageLimit = 64 * 1024;

class WebSocketSession : public HubClient, public std::enable_shared_from_this<WebSocketSession> {
 public:
  // `slot` keeps the connection counted for as long as the session lives;
  // the handshake's answer gets `handshakeLimit` to go out.
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, std::weak_ptr<Hub> hub,
                   ConnectionBudget::Slot slot, std::chrono::milliseconds handshakeLimit);

  // Completes the handshake for a request that passed the upgrade checks.
  void run(http::Request upgrade);

  bool offer(Message message) override;
  void closeQueue() override;

 private:
  void do_accept();
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void onCloseFrame();
  void leaveHub();
  void deliver(Message message);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void markQueueClosed();
  void do_close();
  void on_close(boost::beast::error_code ec);
  void closeConnection();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  const boost::asio::any_io_executor strand_;  // readable from the hub's strand
  std::weak_ptr<Hub> hub_;
  http::Request upgrade_;
  ConnectionBudget::Slot slot_;
  const std::chrono::milliseconds handshakeLimit_;
  boost::beast::flat_buffer incoming_;
  std::deque<Message> queue_;
  Message inFlight_;
  // Offered but not yet taken for writing; only the hub adds to it.
  std::atomic<std::size_t> waiting_{0};
  bool writing_ = false;
  bool writeEnded_ = false;
  bool queueClosed_ = false;
  bool closeSent_ = false;
  bool leftHub_ = false;
};

}  // namespace hostloom::server::websocket
