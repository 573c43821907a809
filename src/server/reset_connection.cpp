#include "server/reset_connection.hpp"

#include <boost/asio/socket_base.hpp>

namespace hostloom::server {

void resetConnection(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  // A zero linger makes the close a reset: the buffers go with it.
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace hostloom::server
