#include "capture/to_packet_info.hpp"

#include <cstring>

#include "decode/address_text.hpp"
#include "decode/decoder.hpp"

namespace hostloom::capture {
namespace {

// Writes straight into the record's own buffer. After the first packets the
// buffer is large enough and mostly of a similar length, so a resize only
// moves the end (no allocation, no assign's general path).
void setLength(std::string& out, std::size_t length) {
  if (out.size() != length) out.resize(length);
}

void assignIp(std::uint8_t ipVersion, const std::array<std::uint8_t, 16>& address,
              std::string& out) {
  char text[decode::kMaxIpText];
  const std::size_t length = decode::formatIp(ipVersion, address, text);
  setLength(out, length);
  std::memcpy(out.data(), text, length);
}

void assignMac(const std::array<std::uint8_t, 6>& mac, std::string& out) {
  setLength(out, decode::kMacText);
  decode::formatMac(mac, out.data());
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
  assignIp(packet.ipVersion, packet.srcIp, out.SrcIP);
  assignIp(packet.ipVersion, packet.dstIp, out.DstIP);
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

bool toPacketInfo(std::span<const std::byte> frame, decode::LinkType linkType, PacketInfo& out) {
  return toPacketInfo(decode::decode(frame, linkType), out);
}

}  // namespace hostloom::capture
