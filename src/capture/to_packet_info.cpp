#include "capture/to_packet_info.hpp"

#include "decode/decoder.hpp"

namespace hostloom::capture {
namespace {

TransportProtocol protocolOf(decode::Transport transport) {
  switch (transport) {
    case decode::Transport::UDP:
      return TransportProtocol::UDP;
    case decode::Transport::SCTP:
      return TransportProtocol::SCTP;
    case decode::Transport::UDPLite:
      return TransportProtocol::UDPLite;
    case decode::Transport::RUDP:
      return TransportProtocol::RUDP;
    case decode::Transport::TCP:
    case decode::Transport::None:
      break;
  }
  return TransportProtocol::TCP;
}

}  // namespace

bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out) {
  if (packet.ipVersion == 0 || packet.transport == decode::Transport::None) return false;
  out.SrcMAC = packet.hasEthernet ? macAddress(packet.srcMac) : MacAddress{};
  out.DstMAC = packet.hasEthernet ? macAddress(packet.dstMac) : MacAddress{};
  assignIpAddress(out.SrcIP, packet.ipVersion, packet.srcIp);
  assignIpAddress(out.DstIP, packet.ipVersion, packet.dstIp);
  out.Protocol = protocolOf(packet.transport);
  const bool hasPorts =
      packet.transport == decode::Transport::TCP || packet.transport == decode::Transport::UDP;
  out.SrcPort = hasPorts ? packet.srcPort : 0;
  out.DstPort = hasPorts ? packet.dstPort : 0;
  out.Count = 1;
  return true;
}

bool toPacketInfo(std::span<const std::byte> frame, decode::LinkType linkType, PacketInfo& out) {
  return toPacketInfo(decode::decode(frame, linkType), out);
}

}  // namespace hostloom::capture
