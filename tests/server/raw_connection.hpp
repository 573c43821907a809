#pragma once
// A bare TCP client for tests that must control each byte and the receive
// buffer: clients that stall, drip or only hold a connection open.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hostloom::testing {

class RawConnection {
 public:
  // A `receiveBuffer` above zero is set as SO_RCVBUF before connecting.
  explicit RawConnection(unsigned short port, int receiveBuffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server is gone.
  bool send(std::string_view bytes);
  // Up to `most` bytes of what arrives within `wait`; empty when nothing
  // came, and then `ended()` tells whether the server closed.
  std::string receive(std::size_t most, std::chrono::milliseconds wait);
  // One whole answer with a Content-Length; none at the deadline or close.
  std::optional<std::string> receiveAnswer(std::chrono::milliseconds limit);
  // Reads away whatever comes until the server closes (true) or `limit`
  // passes (false).
  bool waitForEnd(std::chrono::milliseconds limit);
  bool ended() const { return ended_; }
  // Bytes received so far, the read-away ones included.
  std::size_t received() const { return received_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::size_t received_ = 0;
  std::string pending_;  // received but not yet handed out as an answer
};

}  // namespace hostloom::testing
