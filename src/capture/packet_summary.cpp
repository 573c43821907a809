#include "capture/packet_summary.hpp"

namespace hostloom {
namespace {

void assignIp(const decode::DecodedPacket& packet, bool source, std::string& out) {
  char text[decode::kMaxIpText + 1];
  out.assign(text, decode::formatIp(packet, source, text));
}

void assignMac(const std::array<std::uint8_t, 6>& mac, std::string& out) {
  char text[decode::kMacText + 1];
  out.assign(text, decode::formatMac(mac, text));
}

}  // namespace

bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out) {
  if (packet.ipVersion == 0 || packet.transport == decode::Transport::None) return false;
  if (packet.hasEthernet) {
    assignMac(packet.srcMac, out.SrcMAC);
    assignMac(packet.dstMac, out.DstMAC);
  } else {
    out.SrcMAC.clear();
    out.DstMAC.clear();
  }
  assignIp(packet, true, out.SrcIP);
  assignIp(packet, false, out.DstIP);
  out.Protocol.assign(decode::transportName(packet.transport));
  const bool hasPorts =
      packet.transport == decode::Transport::TCP || packet.transport == decode::Transport::UDP;
  out.SrcPort = hasPorts ? packet.srcPort : 0;
  out.DstPort = hasPorts ? packet.dstPort : 0;
  out.Count = 1;
  return true;
}

}  // namespace hostloom
