/*
 * Asks Linux through SIOCOUTQ how many bytes wait in a TCP socket's send queue; a closed socket,
 * failed call or other platform gives none.
 */
#include "server/kernel_send_queue.hpp"

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace hostloom::server {

std::optional<std::size_t> kernelSendQueue(boost::asio::ip::tcp::socket& socket) {
#ifdef __linux__
  int queued = 0;
  if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(queued);
#else
  (void)socket;
  return std::nullopt;
#endif
}

}  // namespace hostloom::server
