#pragma once
// The short names the server's Asio and Beast code uses, as in Beast's
// examples. Protocol parts are spelled beast::http and beast::websocket, which
// keeps them apart from our own http/ and websocket/ rooms.
namespace boost::asio {}
namespace boost::beast {}

namespace hostloom::server {
namespace net = boost::asio;
namespace beast = boost::beast;
}  // namespace hostloom::server
