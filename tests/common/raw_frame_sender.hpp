#pragma once
// Sends whole Ethernet frames, as given, out of one device (a packet
// socket; needs capture rights, as the tests that use it have).
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string>

namespace hostloom::testing {

class RawFrameSender {
 public:
  explicit RawFrameSender(const std::string& device)
      : fd_(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)) {
    to_.sll_family = AF_PACKET;
    to_.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
    to_.sll_halen = 6;
  }
  ~RawFrameSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawFrameSender(const RawFrameSender&) = delete;
  RawFrameSender& operator=(const RawFrameSender&) = delete;

  // False when the device refused it (too long for its MTU, say).
  bool send(std::span<const std::byte> frame) {
    return fd_ >= 0 && to_.sll_ifindex != 0 &&
           ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(frame.size());
  }

 private:
  int fd_;
  sockaddr_ll to_{};
};

}  // namespace hostloom::testing
