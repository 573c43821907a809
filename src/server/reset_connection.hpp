#pragma once
// Ends a connection at once and throws its unsent bytes away. A peer that
// stopped reading would otherwise keep them, and the socket, in the kernel
// after the close, for as long as it keeps its window shut.
#include <boost/asio/ip/tcp.hpp>

namespace hostloom::server {

void resetConnection(boost::asio::ip::tcp::socket& socket);

}  // namespace hostloom::server
