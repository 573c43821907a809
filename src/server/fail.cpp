/*
 * Turns the error of a failed operation into one log line, or into nothing when the caller passes
 * no text or the error is an ordinary ending.
 */
#include "server/fail.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "common/log.hpp"
#include "server/net.hpp"

namespace hostloom::server {
namespace {

bool isQuietEnd(const boost::system::error_code& ec) {
  // Closing a socket under a pending operation also ends it with operation_aborted.
  return ec == net::error::operation_aborted || ec == beast::websocket::error::closed ||
         ec == beast::http::error::end_of_stream || ec == net::error::eof;
}

}  // namespace

void fail(const boost::system::error_code& ec, std::string_view what) {
  if (what.empty() || isQuietEnd(ec)) return;
  logf("{}: {}", what, ec.message());
}

}  // namespace hostloom::server
