#pragma once
// One connected page. The hub puts messages into its queue; the session
// writes them one at a time and reads (and drops) whatever the page sends,
// noticing when the page goes away. All of its state lives on its strand.
//
// A page that stops reading is let go the way a full queue lets it go, and
// its socket does not outlive that: a write that makes no progress for the
// stall limit, a backlog past the byte budget, or a snapshot version the
// server gave up drops it; the close handshake after a drop has a short
// deadline of its own; and a connection cut short is reset, so its unsent
// bytes leave the kernel with it.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>

#include "server/connection_budget.hpp"
#include "server/connection_deadlines.hpp"
#include "server/request.hpp"
#include "server/snapshot_leases.hpp"
#include "server/websocket/hub.hpp"
#include "server/write_limits.hpp"
#include "server/write_progress.hpp"

namespace hostloom::server::websocket {

// A larger message from a page closes its connection with 1009.
inline constexpr std::size_t kIncomingMessageLimit = 64 * 1024;

class WebSocketSession : public HubClient,
                         public EvictableConnection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  // `slot` keeps the connection counted for as long as the session lives;
  // the handshake's answer gets its deadline to go out, and every later
  // write the stall limit. The first snapshot is leased from `leases`, the
  // first whole name table from `nameLeases`.
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, std::weak_ptr<Hub> hub,
                   ConnectionBudget::Slot slot, const ConnectionDeadlines& deadlines,
                   const WriteLimits& limits, std::shared_ptr<SnapshotLeases> leases,
                   std::shared_ptr<SnapshotLeases> nameLeases);

  // Completes the handshake for a request that passed the upgrade checks.
  void run(Request upgrade);

  bool offer(Message message, std::size_t byteBudget) override;
  void offerSnapshot(Snapshot snapshot) override;
  void offerNames(Message names) override;
  void closeQueue() override;
  // Pages past their share of the budget: the oldest is let go.
  void evict() override;

 private:
  // How far the session is towards its end; it only ever moves on.
  enum class State {
    Open,       // messages are written as they come
    Closing,    // the hub closed the queue: what is queued goes, then our close
    CloseSent,  // our close frame is on its way, also as the answer to the
                // page's; nothing more is written
    Ended,      // nothing more is written: the connection failed or was cut
  };
  using Stream =
      boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WriteProgress>;

  void do_accept();
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void onCloseFrame();
  void answerCloseWithoutStatus();
  void leaveHub();
  void deliver(SharedMessage message);
  void deliverSnapshot(SharedMessage snapshot);
  void deliverNames(SharedMessage names);
  using LeaseSlot = SnapshotLeases::Lease WebSocketSession::*;
  void deliverLeased(SharedMessage message, SnapshotLeases& registry, LeaseSlot slot);
  void offerFirst(SharedMessage message, void (WebSocketSession::*deliverer)(SharedMessage));
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void watchWrite();
  void on_watch(boost::beast::error_code ec);
  void markQueueClosed();
  void do_close();
  void do_send_close();
  void on_close(boost::beast::error_code ec);
  void on_close_deadline(boost::beast::error_code ec);
  void dropStalled();
  void endWriting(State end);
  void closeConnection();
  void resetConnection();

  boost::beast::websocket::stream<Stream> ws_;
  const boost::asio::any_io_executor strand_;  // readable from the hub's strand
  std::weak_ptr<Hub> hub_;
  std::shared_ptr<SnapshotLeases> leases_;
  std::shared_ptr<SnapshotLeases> nameLeases_;
  const WriteLimits limits_;
  Request upgrade_;
  ConnectionBudget::Slot slot_;
  const std::chrono::milliseconds handshakeLimit_;
  const std::chrono::milliseconds writeStall_;
  boost::beast::flat_buffer incoming_;
  std::deque<SharedMessage> queue_;
  SharedMessage inFlight_;
  SnapshotLeases::Lease snapshotLease_;  // while the first snapshot is unsent
  SnapshotLeases::Lease namesLease_;     // while the first whole name table is unsent
  boost::asio::steady_timer writeWatch_;
  boost::asio::steady_timer closeDeadline_;
  // Offered but not yet taken for writing; only the hub adds to it.
  std::atomic<std::size_t> waiting_{0};
  // Offered but not yet written out, in bytes; only the hub adds to it.
  std::atomic<std::size_t> unsentBytes_{0};
  State state_ = State::Open;
  bool writing_ = false;   // a write is in flight
  bool watching_ = false;  // the write watch is armed
  bool leftHub_ = false;   // the hub was told this page has gone
};

}  // namespace hostloom::server::websocket
