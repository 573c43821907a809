/*
 * Finds an address that makes datagrams leave through one named interface, then sends to it about
 * every 20 ms until the object is destroyed. The address is chosen first, since its family decides
 * which kind of socket is opened, and the thread starts only once the socket is set up.
 */
#include "device_traffic.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace hostloom::wine {
namespace {

constexpr int kDiscardPort = 9;

Destination destinationOn(const std::string& name) {
  Destination to;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::runtime_error("getifaddrs failed");
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (name != entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kDiscardPort);
    if (entry->ifa_flags & IFF_LOOPBACK) {
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr) {
      target.sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
    } else {
      // An IPv4 entry with no broadcast address, as on a point-to-point link, is passed over; a
      // later entry may still fit.
      continue;
    }
    std::memcpy(&to.address, &target, sizeof target);
    to.length = sizeof target;
    break;
  }
  ::freeifaddrs(list);
  // A length of zero means that no IPv4 entry fitted.
  if (to.length != 0) return to;
  sockaddr_in6 group{};
  group.sin6_family = AF_INET6;
  group.sin6_port = htons(kDiscardPort);
  ::inet_pton(AF_INET6, "ff02::1", &group.sin6_addr);
  // ff02::1 is link-local and exists on every link, so the scope id has to name the interface.
  group.sin6_scope_id = ::if_nametoindex(name.c_str());
  std::memcpy(&to.address, &group, sizeof group);
  to.length = sizeof group;
  return to;
}

}  // namespace

DeviceTraffic::DeviceTraffic(const std::string& interfaceName)
    : to_(destinationOn(interfaceName)), socket_(to_.address.ss_family, SOCK_DGRAM) {
  // Linux refuses to send to a broadcast address unless SO_BROADCAST is set.
  const int on = 1;
  ::setsockopt(socket_.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::setsockopt(socket_.fd(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
               static_cast<socklen_t>(interfaceName.size()));
  sender_ = std::thread([this] {
    while (!stop_.load()) {
      socket_.sendTo(to_.address, to_.length);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

DeviceTraffic::~DeviceTraffic() {
  // The flag must be set before the join, or the loop would never end; the thread may first finish
  // its current sleep.
  stop_ = true;
  sender_.join();
}

}  // namespace hostloom::wine
