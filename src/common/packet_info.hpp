#pragma once
// The summary of one captured packet, as the capture loop hands it on: a
// fixed 64-byte value with its addresses in binary, so queueing, batching
// and folding a packet form no text and allocate nothing. Texts are formed
// from it only where they are kept or shown (address_text.hpp).
#include <cstdint>

#include "common/net_address.hpp"
#include "common/transport_protocol.hpp"

namespace hostloom {

struct PacketInfo {
  IpAddress SrcIP;    // key of the source node
  IpAddress DstIP;    // key of the destination node
  MacAddress SrcMAC;  // not known when the frame had no Ethernet layer
  MacAddress DstMAC;
  TransportProtocol Protocol = TransportProtocol::TCP;
  // TCP's flags byte (0 for other protocols, or a header cut before it):
  // a SYN tells which side opened the connection.
  std::uint8_t TcpFlags = 0;
  std::uint16_t SrcPort = 0;  // carried, never used by the graph
  std::uint16_t DstPort = 0;
  // 32 bits each, so the byte count fits the 64 bytes: a record stands for
  // one packet, or a collector's flow record, which is split when either
  // would overflow.
  std::int32_t Count = 1;
  // Octets of the IP datagram as its header gives them (IPv4 total length,
  // IPv6 payload length + 40), whatever the capture cut off: flow exporters
  // and collectors count the same.
  std::uint32_t Bytes = 0;

  friend bool operator==(const PacketInfo&, const PacketInfo&) = default;
};

// One record per cache line: the queue and the batch copy whole records.
static_assert(sizeof(PacketInfo) == 64);

}  // namespace hostloom
