#pragma once
// The request type every part of the HTTP side reads, and the WebSocket
// session keeps for its handshake: it lives above both.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace hostloom::server {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

}  // namespace hostloom::server
