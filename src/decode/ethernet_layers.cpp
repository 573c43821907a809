#include "decode/ethernet_layers.hpp"

#include <span>

namespace hostloom::decode::detail {
namespace {

constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint16_t kMaxIeee8023Length = 1500;

// Ethernet and VLAN tags carry either an EtherType or, up to 1500, the
// length of an IEEE 802.3 frame whose payload starts with LLC.
Next afterTypeOrLength(std::uint16_t value) noexcept {
  if (value <= kMaxIeee8023Length) return {Layer::Llc};
  return {Layer::EtherType, value};
}

}  // namespace

Next decodeEthernet(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(kEthernetHeader)) return malformed(walk);
  DecodedPacket& packet = walk.packet;
  // Only the outermost Ethernet header names the hardware addresses.
  if (!packet.hasEthernet) {
    packet.hasEthernet = true;
    cursor.copy(0, packet.dstMac);
    cursor.copy(6, packet.srcMac);
  }
  const std::uint16_t typeOrLength = cursor.be16(12);
  cursor.skip(kEthernetHeader);
  return afterTypeOrLength(typeOrLength);
}

Next decodeEtherType(Walk& walk, std::uint16_t etherType) noexcept {
  switch (etherType) {
    case 0x0800:
      return {Layer::Ipv4};
    case 0x86DD:
      return {Layer::Ipv6};
    case 0x8100:  // 802.1Q
    case 0x88A8:  // 802.1ad
    case 0x9100:  // pre-standard QinQ
      return {Layer::Vlan};
    case 0x8864:
      return {Layer::PppoeSession};
    case 0x8847:  // MPLS unicast
    case 0x8848:  // MPLS multicast
      return {Layer::Mpls};
    case 0x6558:  // transparent Ethernet bridging
      return {Layer::Ethernet};
    case 0x880B:
      return {Layer::Ppp};
    case 0x0806:
      return endWith(walk, WalkEnd::Arp);
    default:  // PPPoE discovery and the rest carry no IP
      return kEnd;
  }
}

Next decodeVlan(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(4)) return malformed(walk);
  const std::uint16_t typeOrLength = cursor.be16(2);
  cursor.skip(4);
  return afterTypeOrLength(typeOrLength);
}

Next decodePppoeSession(Walk& walk) noexcept {
  // version/type, code, session id, length; PPP follows without address
  // and control bytes.
  if (!walk.cursor.skip(6)) return kEnd;
  return {Layer::PppProtocol};
}

Next decodePpp(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  // HDLC-like framing may keep or compress away the address and control.
  if (cursor.has(2) && cursor.u8(0) == 0xFF && cursor.u8(1) == 0x03) cursor.skip(2);
  return {Layer::PppProtocol};
}

Next decodePppProtocol(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(1)) return kEnd;
  std::uint16_t protocol = 0;
  // Protocol numbers are odd in their last byte; a compressed field is that
  // one byte alone.
  if (cursor.u8(0) & 0x01) {
    protocol = cursor.u8(0);
    cursor.skip(1);
  } else {
    if (!cursor.has(2)) return kEnd;
    protocol = cursor.be16(0);
    cursor.skip(2);
  }
  switch (protocol) {
    case 0x0021:
      return {Layer::Ipv4};
    case 0x0057:
      return {Layer::Ipv6};
    case 0x0281:
    case 0x0283:
      return {Layer::Mpls};
    default:
      return kEnd;
  }
}

Next decodeMpls(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(4)) return kEnd;
  const bool bottomOfStack = (cursor.u8(2) & 0x01) != 0;
  cursor.skip(4);
  if (!bottomOfStack) return {Layer::Mpls};
  // The label stack does not say what it carries; IP is told by its version.
  return guessIpVersion(cursor);
}

Next decodeLlc(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  // Only SNAP (AA AA 03) with an EtherType-valued protocol id leads to IP.
  constexpr std::size_t kLlcSnapHeader = 8;
  if (!cursor.has(kLlcSnapHeader)) return kEnd;
  if (cursor.u8(0) != 0xAA || cursor.u8(1) != 0xAA || cursor.u8(2) != 0x03) return kEnd;
  const std::uint32_t oui = cursor.be32(2) & 0x00FFFFFF;
  if (oui != 0x000000 && oui != 0x0000F8) return kEnd;  // RFC 1042 and 802.1H
  const std::uint16_t etherType = cursor.be16(6);
  cursor.skip(kLlcSnapHeader);
  return {Layer::EtherType, etherType};
}

Next guessIpVersion(const ByteCursor& cursor) noexcept {
  if (!cursor.has(1)) return kEnd;
  switch (cursor.u8(0) >> 4) {
    case 4:
      return {Layer::Ipv4};
    case 6:
      return {Layer::Ipv6};
    default:
      return kEnd;
  }
}

}  // namespace hostloom::decode::detail
