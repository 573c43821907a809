#pragma once
// A trickle of frames on one Linux interface, sent from a thread of its own
// while it lives.
//
// Under Wine, wpcap.dll hands reads to the host's libpcap, whose read
// timeout does not expire on an idle Linux interface; a capture switch away
// from an idle device then waits for that device's next frame. On Windows,
// Npcap's timeout expires and no such help is needed.
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "loopback_socket.hpp"

namespace hostloom::wine {

// Where the trickle goes.
struct Destination {
  sockaddr_storage address{};
  socklen_t length = 0;
};

class DeviceTraffic {
 public:
  // Datagrams to the discard port: the interface's IPv4 broadcast address,
  // else the IPv6 all-nodes group on it, or 127.0.0.1 on a loopback.
  explicit DeviceTraffic(const std::string& interfaceName);
  DeviceTraffic(const DeviceTraffic&) = delete;
  DeviceTraffic& operator=(const DeviceTraffic&) = delete;
  ~DeviceTraffic();

 private:
  const Destination to_;
  std::atomic<bool> stop_{false};
  testing::Socket socket_;
  std::thread sender_;
};

}  // namespace hostloom::wine
