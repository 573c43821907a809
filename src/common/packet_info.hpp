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
  std::uint16_t SrcPort = 0;  // carried, never used by the graph
  std::uint16_t DstPort = 0;
  std::int64_t Count = 1;

  friend bool operator==(const PacketInfo&, const PacketInfo&) = default;
};

// One record per cache line: the queue and the batch copy whole records.
static_assert(sizeof(PacketInfo) == 64);

}  // namespace hostloom
