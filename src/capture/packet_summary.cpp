#include "capture/packet_summary.hpp"

namespace hostloom {
namespace {

// Formats straight into the record's own buffer: after the first packets the
// buffer is large enough, so nothing is allocated and nothing copied twice.
template <std::size_t MaxLength, typename Format>
void formatInto(std::string& out, Format&& format) {
  out.resize(MaxLength);
  out.resize(format(out.data()));
}

void assignIp(const decode::DecodedPacket& packet, bool source, std::string& out) {
  formatInto<decode::kMaxIpText>(
      out, [&](char* text) { return decode::formatIp(packet, source, text); });
}

void assignMac(const std::array<std::uint8_t, 6>& mac, std::string& out) {
  formatInto<decode::kMacText>(out, [&](char* text) { return decode::formatMac(mac, text); });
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
  // Consecutive packets mostly share their protocol.
  const std::string_view protocol = decode::transportName(packet.transport);
  if (out.Protocol != protocol) out.Protocol.assign(protocol);
  const bool hasPorts =
      packet.transport == decode::Transport::TCP || packet.transport == decode::Transport::UDP;
  out.SrcPort = hasPorts ? packet.srcPort : 0;
  out.DstPort = hasPorts ? packet.dstPort : 0;
  out.Count = 1;
  return true;
}

}  // namespace hostloom
