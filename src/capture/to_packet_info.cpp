#include "capture/to_packet_info.hpp"

#include "decode/decoder.hpp"

namespace hostloom::capture {
namespace {

// Field by field into the record: a whole MacAddress built first and copied
// made the compiler reload it with word loads that straddle its byte stores,
// stalling on every frame.
void assignMac(MacAddress& out, bool known, const std::array<std::uint8_t, 6>& bytes) {
  out.known = known;
  if (known) {
    out.bytes = bytes;
  } else {
    out.bytes.fill(0);
  }
}

}  // namespace

bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out) {
  if (packet.ipVersion == 0 || packet.transport == decode::Transport::None) return false;
  assignMac(out.SrcMAC, packet.hasEthernet, packet.srcMac);
  assignMac(out.DstMAC, packet.hasEthernet, packet.dstMac);
  assignIpAddress(out.SrcIP, packet.ipVersion, packet.srcIp);
  assignIpAddress(out.DstIP, packet.ipVersion, packet.dstIp);
  out.Protocol = decode::protocolOf(packet.transport);
  const bool hasPorts =
      packet.transport == decode::Transport::TCP || packet.transport == decode::Transport::UDP;
  out.SrcPort = hasPorts ? packet.srcPort : 0;
  out.DstPort = hasPorts ? packet.dstPort : 0;
  out.TcpFlags = packet.transport == decode::Transport::TCP ? packet.tcpFlags : 0;
  out.Count = 1;
  out.Bytes = packet.ipLength;
  return true;
}

}  // namespace hostloom::capture
