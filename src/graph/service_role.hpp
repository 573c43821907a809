#pragma once
// Which end of a packet is the service: the side a conversation is named by
// (client, server, protocol, service port), so that a reply from the service
// port to a client's ephemeral port joins its request instead of standing as
// a line of its own.
//
// The rule, first that applies:
//   1. TCP, SYN without ACK: the sender opened the connection, so the
//      destination is the service; SYN with ACK: the sender is the service.
//   2. An address and port that an earlier opening named as a service stays
//      one (the graph remembers them; see Graph::Tables::services).
//   3. By port class: a well-known port (below 1024) before a registered one
//      (below 49152) before a dynamic one; within a class the lower port.
//   4. Equal ports (and protocols without ports): as captured, the
//      destination is the service.
#include <cstdint>

#include "common/packet_info.hpp"

namespace hostloom::graph {

struct ServiceRole {
  std::uint16_t port = 0;       // the service port
  bool serverIsSource = false;  // the packet's source is the server
  friend bool operator==(const ServiceRole&, const ServiceRole&) = default;
};

inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpAck = 0x10;

// Rule 1: the role a TCP opening shows, if the packet is one.
inline bool roleFromOpening(const PacketInfo& info, ServiceRole& role) noexcept {
  if (info.Protocol != TransportProtocol::TCP || (info.TcpFlags & kTcpSyn) == 0) return false;
  const bool answer = (info.TcpFlags & kTcpAck) != 0;
  role = answer ? ServiceRole{info.SrcPort, true} : ServiceRole{info.DstPort, false};
  return true;
}

// Rules 3 and 4.
inline ServiceRole roleByPorts(std::uint16_t srcPort, std::uint16_t dstPort) noexcept {
  const auto portClass = [](std::uint16_t port) { return port < 1024 ? 0 : port < 49152 ? 1 : 2; };
  const int srcClass = portClass(srcPort);
  const int dstClass = portClass(dstPort);
  const bool sourceServes = srcClass < dstClass || (srcClass == dstClass && srcPort < dstPort);
  return sourceServes ? ServiceRole{srcPort, true} : ServiceRole{dstPort, false};
}

}  // namespace hostloom::graph
