#pragma once
// What a completion handler does with the error that ended its operation, in
// one place for every handler, as in Beast's examples.
#include <boost/system/error_code.hpp>
#include <string_view>

namespace hostloom::server {

// For a handler whose failures are not worth a line: only the peer going
// away, or a refusal the handler answers itself.
inline constexpr std::string_view kUnlogged{};

// Logs "<what>: <message>", unless the handler has no line for it
// (kUnlogged) or the ending is one nobody needs to hear about: an operation
// this side cancelled, a WebSocket closed by its handshake, or a peer that
// ended its stream between messages.
void fail(const boost::system::error_code& ec, std::string_view what);

}  // namespace hostloom::server
