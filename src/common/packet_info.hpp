#pragma once
// The summary of one captured packet, as the capture loop hands it on.
#include <cstdint>
#include <string>

namespace hostloom {

struct PacketInfo {
  std::string SrcIP;   // key of the source node
  std::string DstIP;   // key of the destination node
  std::string SrcMAC;  // empty when the frame had no Ethernet layer
  std::string DstMAC;
  std::string Protocol;       // "TCP", "UDP", "SCTP", "UDPLite", "RUDP"
  std::uint16_t SrcPort = 0;  // carried, never used by the graph
  std::uint16_t DstPort = 0;
  std::int64_t Count = 1;
};

}  // namespace hostloom
