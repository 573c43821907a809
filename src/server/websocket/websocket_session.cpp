#include "server/websocket/websocket_session.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <utility>

#include "common/log.hpp"
#include "common/log_cut.hpp"
#include "server/fail.hpp"
#include "server/kernel_send_queue.hpp"
#include "server/net.hpp"
#include "server/reset_connection.hpp"
#include "server/websocket/close_error.hpp"

namespace hostloom::server::websocket {
namespace {

void dropServerHeader(beast::websocket::response_type& response) {
  response.erase(beast::http::field::server);
}

}  // namespace

WebSocketSession::WebSocketSession(net::ip::tcp::socket&& socket, std::weak_ptr<Hub> hub,
                                   ConnectionBudget::Slot slot,
                                   const ConnectionDeadlines& deadlines, const WriteLimits& limits,
                                   std::shared_ptr<SnapshotLeases> leases,
                                   std::shared_ptr<SnapshotLeases> nameLeases)
    : ws_(std::move(socket)),
      strand_(ws_.get_executor()),
      hub_(std::move(hub)),
      leases_(std::move(leases)),
      nameLeases_(std::move(nameLeases)),
      limits_(limits),
      slot_(std::move(slot)),
      handshakeLimit_(deadlines.handshake),
      writeStall_(deadlines.writeStall),
      writeWatch_(strand_),
      closeDeadline_(strand_) {}

void WebSocketSession::run(Request upgrade) {
  upgrade_ = std::move(upgrade);
  net::dispatch(strand_,
                beast::bind_front_handler(&WebSocketSession::do_accept, shared_from_this()));
}

void WebSocketSession::do_accept() {
  ws_.read_message_max(kIncomingMessageLimit);
  ws_.auto_fragment(false);  // each message goes out as one frame
  ws_.text(true);
  ws_.set_option(beast::websocket::stream_base::decorator(dropServerHeader));
  // The stream owns the callback and only calls it inside an operation of
  // this session, which holds the session alive.
  ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
    if (kind == beast::websocket::frame_type::close) onCloseFrame();
  });
  beast::get_lowest_layer(ws_).expires_after(handshakeLimit_);
  ws_.async_accept(upgrade_,
                   beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::on_accept(beast::error_code ec) {
  beast::get_lowest_layer(ws_).expires_never();
  upgrade_ = {};
  if (ec) {
    fail(ec, "Failed to upgrade to websocket");
    return closeConnection();
  }
  if (auto hub = hub_.lock()) hub->join(shared_from_this());
  slot_.markPage(weak_from_this());
  do_read();
}

void WebSocketSession::do_read() {
  ws_.async_read(incoming_,
                 beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    // A close the page started was logged when its frame came in.
    fail(ec, kUnlogged);
    leaveHub();
    return closeConnection();
  }
  incoming_.clear();  // what a page sends is not used
  do_read();
}

// The read that meets a close frame completes only once the page closes its
// socket, which it may put off for as long as it likes: the page has left
// when its close frame arrives.
void WebSocketSession::onCloseFrame() {
  // A close the page started is worth a line, unless it is an ordinary
  // leave (1001). The reply to a close this side started is not.
  if (state_ < State::CloseSent) {
    const auto& reason = ws_.reason();
    const int code = reason.code == beast::websocket::close_code::none
                         ? kNoStatusReceived
                         : static_cast<int>(reason.code);
    if (code != beast::websocket::close_code::going_away) {
      logf("error: {}", closeErrorText(code, cutForLog(std::string_view(reason.reason.data(),
                                                                        reason.reason.size()))));
    }
    if (reason.code == beast::websocket::close_code::none) answerCloseWithoutStatus();
  }
  leaveHub();
}

// The stream would answer a close without a status code with 1000, a status
// the page never gave; a close of our own sent first stands for its answer,
// and without a status, as the page's was. The read in progress then sends
// none of its own.
void WebSocketSession::answerCloseWithoutStatus() {
  endWriting(State::CloseSent);
  do_send_close();
}

void WebSocketSession::leaveHub() {
  if (std::exchange(leftHub_, true)) return;
  if (auto hub = hub_.lock()) hub->leave(shared_from_this());
}

bool WebSocketSession::offer(Message message, std::size_t byteBudget) {
  if (waiting_.load() >= kSendQueueCapacity) return false;
  // A page with nothing unsent takes any message, however large.
  const std::size_t unsent = unsentBytes_.load();
  if (unsent > 0 && unsent + message->size() > byteBudget) return false;
  waiting_.fetch_add(1);
  unsentBytes_.fetch_add(message->size());
  net::post(strand_, [self = shared_from_this(), message = std::move(message)]() mutable {
    self->deliver(std::move(message));
  });
  return true;
}

void WebSocketSession::offerSnapshot(Snapshot snapshot) {
  offerFirst(std::move(snapshot), &WebSocketSession::deliverSnapshot);
}

void WebSocketSession::offerNames(Message names) {
  offerFirst(std::move(names), &WebSocketSession::deliverNames);
}

void WebSocketSession::offerFirst(SharedMessage message,
                                  void (WebSocketSession::*deliverer)(SharedMessage)) {
  waiting_.fetch_add(1);
  unsentBytes_.fetch_add(message.size());
  net::post(strand_, [self = shared_from_this(), message = std::move(message),
                      deliverer]() mutable { ((*self).*deliverer)(std::move(message)); });
}

void WebSocketSession::closeQueue() {
  net::post(strand_,
            beast::bind_front_handler(&WebSocketSession::markQueueClosed, shared_from_this()));
}

void WebSocketSession::evict() {
  net::post(strand_, [self = shared_from_this()] { self->dropStalled(); });
}

void WebSocketSession::deliverSnapshot(SharedMessage snapshot) {
  deliverLeased(std::move(snapshot), *leases_, &WebSocketSession::snapshotLease_);
}

void WebSocketSession::deliverNames(SharedMessage names) {
  deliverLeased(std::move(names), *nameLeases_, &WebSocketSession::namesLease_);
}

void WebSocketSession::deliverLeased(SharedMessage message, SnapshotLeases& registry,
                                     LeaseSlot slot) {
  if (state_ < State::CloseSent) {
    // Given up over the registry's budget: only a page still waiting for
    // this version is let go.
    this->*slot = registry.take(message, [weak = weak_from_this(), slot] {
      auto self = weak.lock();
      if (!self) return;
      net::post(self->strand_, [self, slot] {
        if ((*self).*slot) self->dropStalled();
      });
    });
  }
  deliver(std::move(message));
}

void WebSocketSession::deliver(SharedMessage message) {
  if (state_ >= State::CloseSent) {
    waiting_.fetch_sub(1);
    unsentBytes_.fetch_sub(message.size());
    return;
  }
  queue_.push_back(std::move(message));
  if (!writing_) do_write();
}

void WebSocketSession::do_write() {
  inFlight_ = std::move(queue_.front());
  queue_.pop_front();
  waiting_.fetch_sub(1);
  writing_ = true;
  auto& stream = beast::get_lowest_layer(ws_);
  stream.rate_policy().restart(kernelSendQueue(stream.socket()));
  watchWrite();
  ws_.async_write(inFlight_.buffers(),
                  beast::bind_front_handler(&WebSocketSession::on_write, shared_from_this()));
}

void WebSocketSession::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  unsentBytes_.fetch_sub(inFlight_.size());
  if (snapshotLease_.holds(inFlight_)) snapshotLease_ = {};
  if (namesLease_.holds(inFlight_)) namesLease_ = {};
  inFlight_ = {};
  if (ec) {
    fail(ec, kUnlogged);
    // The read side notices the closed connection and leaves the hub.
    endWriting(State::Ended);
    return closeConnection();
  }
  if (!queue_.empty()) return do_write();
  if (state_ == State::Closing) do_close();
}

// One wait covers many messages: it is only re-armed once it falls due, from
// the moment the current write last moved.
void WebSocketSession::watchWrite() {
  if (watching_) return;
  watching_ = true;
  writeWatch_.expires_at(beast::get_lowest_layer(ws_).rate_policy().lastWrite() + writeStall_);
  writeWatch_.async_wait(
      beast::bind_front_handler(&WebSocketSession::on_watch, shared_from_this()));
}

void WebSocketSession::on_watch(beast::error_code ec) {
  watching_ = false;
  if (ec || !writing_) return;
  auto& stream = beast::get_lowest_layer(ws_);
  if (!nextStallCheck(stream.rate_policy(), kernelSendQueue(stream.socket()), writeStall_)) {
    return dropStalled();
  }
  watchWrite();
}

void WebSocketSession::markQueueClosed() {
  if (state_ != State::Open) return;
  state_ = State::Closing;
  if (!writing_ && queue_.empty()) do_close();
}

void WebSocketSession::do_close() {
  // The page's close was answered already, or writing has ended.
  if (state_ >= State::CloseSent) return;
  // After a close handshake the read side already answered the page's close.
  if (!ws_.is_open()) {
    state_ = State::Ended;
    return closeConnection();
  }
  do_send_close();
}

void WebSocketSession::do_send_close() {
  state_ = State::CloseSent;
  // A page that neither takes the close frame nor answers it is cut.
  closeDeadline_.expires_after(limits_.closeFrame);
  closeDeadline_.async_wait(
      beast::bind_front_handler(&WebSocketSession::on_close_deadline, shared_from_this()));
  // No status code: the page is only told that this side is done.
  ws_.async_close(beast::websocket::close_reason{},
                  beast::bind_front_handler(&WebSocketSession::on_close, shared_from_this()));
}

void WebSocketSession::on_close(beast::error_code ec) {
  closeDeadline_.cancel();
  fail(ec, kUnlogged);
  closeConnection();
}

void WebSocketSession::on_close_deadline(beast::error_code ec) {
  if (ec) return;
  resetConnection();
}

// The page has stopped taking what it is sent: it is let go like a page
// whose queue is full, and as nothing more can reach it, not even a close
// frame behind the stuck one, its connection is reset.
void WebSocketSession::dropStalled() {
  if (!std::exchange(leftHub_, true)) {
    if (auto hub = hub_.lock()) hub->drop(shared_from_this());
  }
  endWriting(State::Ended);
  resetConnection();
}

// Frees what is queued at once; a write still in flight ends with the
// connection.
void WebSocketSession::endWriting(State end) {
  state_ = std::max(state_, end);
  for (const auto& message : queue_) {
    waiting_.fetch_sub(1);
    unsentBytes_.fetch_sub(message.size());
  }
  queue_.clear();
  snapshotLease_ = {};
  namesLease_ = {};
  writeWatch_.cancel();
}

void WebSocketSession::closeConnection() {
  auto& stream = beast::get_lowest_layer(ws_);
  if (!stream.socket().is_open()) return;
  beast::error_code ec;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  stream.close();
}

void WebSocketSession::resetConnection() {
  closeDeadline_.cancel();
  server::resetConnection(beast::get_lowest_layer(ws_).socket());
}

}  // namespace hostloom::server::websocket
