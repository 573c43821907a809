#include "server/http/http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "common/log.hpp"
#include "server/capture_request_wait.hpp"
#include "server/fail.hpp"
#include "server/http/request_limits.hpp"
#include "server/kernel_send_queue.hpp"
#include "server/net.hpp"
#include "server/reset_connection.hpp"
#include "server/server_state.hpp"
#include "server/websocket/websocket_session.hpp"

namespace hostloom::server::http {
namespace {

using beast::http::field;
using beast::http::status;

constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::size_t kDrainChunk = 16 * 1024;
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr int kUnsentLowWater = 128 * 1024;

// A send buffer may grow to megabytes, and the system reports room in it
// only once a good part has drained: a reader taking a large answer slowly
// would look stalled for longer than the write deadline. With few unsent
// bytes queued, each write completes as the reader takes data. Zero gives
// the system's own setting back.
void limitUnsentBytes([[maybe_unused]] net::ip::tcp::socket& socket,
                      [[maybe_unused]] int lowWater) {
#ifdef TCP_NOTSENT_LOWAT
  using UnsentLowWater = net::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  beast::error_code ignored;
  socket.set_option(UnsentLowWater(lowWater), ignored);
#endif
}

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket&& socket, ServerState& state,
                         ConnectionBudget::Slot slot)
    : stream_(std::move(socket)),
      writeWatch_(stream_.get_executor()),
      state_(state),
      slot_(std::move(slot)) {
  limitUnsentBytes(stream_.socket(), kUnsentLowWater);
}

void HttpSession::run() {
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::evict() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  // Bytes of the next request may already be here, sent behind the last one.
  if (buffer_.size() != 0) return do_read_header();
  do_await_request();
}

void HttpSession::do_await_request() {
  slot_.markIdle(weak_from_this());
  stream_.expires_after(state_.deadlines.idle);
  stream_.async_read_some(
      buffer_.prepare(kFirstRead),
      beast::bind_front_handler(&HttpSession::on_first_bytes, shared_from_this()));
}

void HttpSession::on_first_bytes(beast::error_code ec, std::size_t bytes) {
  if (ec) {
    fail(ec, kUnlogged);
    return close();
  }
  buffer_.commit(bytes);
  do_read_header();
}

void HttpSession::do_read_header() {
  slot_.markArriving(weak_from_this());
  stream_.expires_after(state_.deadlines.header);
  beast::http::async_read_header(
      stream_, buffer_, *parser_,
      beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

void HttpSession::on_header(beast::error_code ec, std::size_t bytes) {
  if (ec || parser_->is_done()) return on_read(ec, bytes);
  stream_.expires_after(state_.deadlines.body);
  beast::http::async_read(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  slot_.markBusy();
  if (ec) {
    fail(ec, kUnlogged);
    return refuse(ec);
  }
  stream_.expires_never();
  handle(parser_->release());
}

void HttpSession::refuse(beast::error_code ec) {
  // A request that cannot be read to its end leaves the stream unusable: a
  // malformed one is answered once, then the connection closes. One that
  // ran out of time gets no answer: its socket is already closed.
  const bool malformed =
      ec.category() == beast::http::make_error_code(beast::http::error::bad_target).category() &&
      ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message;
  if (!malformed) return close();
  Request request;
  request.version(11);
  response_ = makeResponse(request, status::bad_request);
  if (ec == beast::http::error::header_limit) {
    setPlainError(response_, status::request_header_fields_too_large,
                  "Request Header Fields Too Large");
  } else if (ec == beast::http::error::body_limit) {
    setPlainError(response_, status::payload_too_large, "Payload Too Large");
  } else {
    setPlainError(response_, status::bad_request, "Bad Request");
  }
  response_.keep_alive(false);
  headRequest_ = false;
  drainBeforeClose_ = true;
  do_write();
}

void HttpSession::handle(Request request) {
  headRequest_ = request.method() == beast::http::verb::head;
  auto dispatch = dispatchRequest(request, state_);
  if (dispatch.upgrade) return upgrade(std::move(request));
  response_ = std::move(dispatch.result.response);
  logWriteFailure_ = dispatch.result.logWriteFailure;
  quitAfterAnswer_ = dispatch.result.quitAfterAnswer;
  if (dispatch.result.snapshotBody) leaseSnapshotBody();
  if (dispatch.result.captureRequest) {
    return do_capture_request(*dispatch.result.captureRequest);
  }
  do_write();
}

void HttpSession::upgrade(Request request) {
  if (buffer_.size() != 0) {
    logln("Failed to upgrade to websocket:",
          "websocket: client sent data before handshake is complete");
    return close();
  }
  // The version was checked as a token list; the handshake wants one value.
  request.set(field::sec_websocket_version, "13");
  // The page's session keeps its own time and buffering; none of ours may
  // act on it. A stream of deltas wants the system's full send buffer.
  stream_.expires_never();
  limitUnsentBytes(stream_.socket(), 0);
  std::make_shared<websocket::WebSocketSession>(
      stream_.release_socket(), state_.hub, std::move(slot_), state_.deadlines, state_.writeLimits,
      state_.leases, state_.nameLeases)
      ->run(std::move(request));
}

void HttpSession::do_capture_request(const CaptureRequest& request) {
  // The capture side may take a while; its outcome, or the lack of one in
  // time, comes back on this connection's strand.
  awaitCaptureRequest(
      state_, stream_.get_executor(), request,
      [self = shared_from_this(), request](const std::optional<CaptureOutcome>& outcome) {
        answerCaptureRequest(self->response_, request, outcome);
        self->do_write();
      });
}

// A stalled download must not keep an old snapshot alive: past the budget,
// the server ends it.
void HttpSession::leaseSnapshotBody() {
  snapshotLease_ = state_.leases->take(response_.body(), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    net::post(self->stream_.get_executor(),
              beast::bind_front_handler(&HttpSession::abandonSnapshotBody, self));
  });
}

void HttpSession::abandonSnapshotBody() {
  if (snapshotLease_) resetConnection(stream_.socket());
}

void HttpSession::do_write() {
  response_.content_length(SharedBody::size(response_.body()));
  // A HEAD is answered with the headers of the GET, without its body.
  if (headRequest_) response_.body() = {};
  serializer_.emplace(response_);
  stream_.expires_never();
  stream_.rate_policy().restart(kernelSendQueue(stream_.socket()));
  writing_ = true;
  watchWrite(stream_.rate_policy().lastWrite() + state_.deadlines.writeStall);
  do_write_some();
}

void HttpSession::do_write_some() {
  beast::http::async_write_some(
      stream_, *serializer_,
      beast::bind_front_handler(&HttpSession::on_write_some, shared_from_this()));
}

void HttpSession::on_write_some(beast::error_code ec, std::size_t) {
  if (ec) {
    writing_ = false;
    writeWatch_.cancel();
    snapshotLease_ = {};
    fail(ec, logWriteFailure_ ? "Failed to encode interfaces" : kUnlogged);
    if (quitAfterAnswer_) state_.quit();  // asked all the same
    return close();
  }
  if (!serializer_->is_done()) return do_write_some();
  on_written();
}

// One wait per stall, re-armed from the moment the answer last moved.
void HttpSession::watchWrite(WriteProgress::Clock::time_point due) {
  writeWatch_.expires_at(due);
  writeWatch_.async_wait(beast::bind_front_handler(&HttpSession::on_watch, shared_from_this()));
}

void HttpSession::on_watch(beast::error_code ec) {
  if (ec || !writing_) return;
  const auto next = nextStallCheck(stream_.rate_policy(), kernelSendQueue(stream_.socket()),
                                   state_.deadlines.writeStall);
  // Closing ends the pending write, which then ends the connection.
  if (!next) return stream_.close();
  watchWrite(*next);
}

void HttpSession::on_written() {
  // Only now: the one who asked learns that it was heard before the end.
  if (quitAfterAnswer_) state_.quit();
  snapshotLease_ = {};
  writing_ = false;
  writeWatch_.cancel();
  serializer_.reset();
  if (!response_.keep_alive()) return close();
  response_ = {};
  do_read();
}

void HttpSession::close() {
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (drainBeforeClose_) return do_drain();
  stream_.close();
}

void HttpSession::do_drain() {
  // Closing with unread request bytes would reset the connection and could
  // destroy the refusal before the client reads it: read them away first,
  // for a short while.
  drainBeforeClose_ = false;
  stream_.expires_after(kDrainTime);
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kDrainChunk),
                          beast::bind_front_handler(&HttpSession::on_drain, shared_from_this()));
}

void HttpSession::on_drain(beast::error_code ec, std::size_t) {
  if (ec) {
    fail(ec, kUnlogged);
    return stream_.close();
  }
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kDrainChunk),
                          beast::bind_front_handler(&HttpSession::on_drain, shared_from_this()));
}

}  // namespace hostloom::server::http
