#include "server/connection_acceptor.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "server/fail.hpp"
#include "server/http/http_session.hpp"
#include "server/net.hpp"
#include "server/server_state.hpp"

namespace hostloom::server {
namespace {

using tcp = net::ip::tcp;

// Errors after which the listener still works once resources come back.
bool isTemporary(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::connection_aborted || ec == boost::system::errc::protocol_error ||
         ec == net::error::interrupted || ec == net::error::try_again;
}

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(net::io_context& io, NativeSocket listenerFd, bool ipv6,
                                       ServerState& state, OnFailure onFailure)
    : io_(io),
      acceptor_(net::make_strand(io), ipv6 ? tcp::v6() : tcp::v4(), listenerFd),
      pause_(acceptor_.get_executor()),
      state_(state),
      onFailure_(std::move(onFailure)) {}

void ConnectionAcceptor::start() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

// Closing aborts a pending accept and cancelling ends a pending pause; the handler that was
// waiting then calls onFailure_.
void ConnectionAcceptor::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->pause_.cancel();
  });
}

void ConnectionAcceptor::do_accept() {
  // The new socket gets its own strand, but this handler still runs on the acceptor's.
  acceptor_.async_accept(
      net::make_strand(io_),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
      });
}

void ConnectionAcceptor::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (ec) {
    fail(ec, kUnlogged);  // the reason ends Start, whose caller reports it
    if (isTemporary(ec) && acceptor_.is_open()) return do_pause();
    return onFailure_(ec.message());
  }
  backoff_ = std::chrono::milliseconds{0};
  // Another user's connection is closed before anything of it is read, and
  // holds no place in the budget.
  if (!state_.peers.admits(socket)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return do_accept();
  }
  // Over budget with every connection busy: the new one is closed unanswered.
  if (auto slot = state_.connections->admit()) {
    std::make_shared<http::HttpSession>(std::move(socket), state_, std::move(*slot))->run();
  }
  do_accept();
}

void ConnectionAcceptor::do_pause() {
  using std::chrono::milliseconds;
  // Successive failures wait 5, 10, 20 and so on up to 640 ms, then 1280 is capped to 1000; a
  // successful accept starts over at 5.
  backoff_ = backoff_.count() == 0 ? milliseconds{5} : std::min(backoff_ * 2, milliseconds{1000});
  pause_.expires_after(backoff_);
  pause_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) fail(ec, kUnlogged);
    // The timer may have expired just before stop() cancelled it, so ec alone does not show that
    // the acceptor is closed.
    if (ec || !self->acceptor_.is_open()) return self->onFailure_("listener closed");
    self->do_accept();
  });
}

}  // namespace hostloom::server
