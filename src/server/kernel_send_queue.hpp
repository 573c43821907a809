#pragma once
// What the kernel still holds for the peer of a TCP socket: sent but not yet
// acknowledged, or not sent yet. A peer that reads, however slowly, makes it
// move before the socket has room for another write: the socket only wakes a
// writer once much of its buffer is free.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>

namespace hostloom::server {

// None where the system does not tell.
std::optional<std::size_t> kernelSendQueue(boost::asio::ip::tcp::socket& socket);

}  // namespace hostloom::server
