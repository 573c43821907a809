#include "decode/ip_layers.hpp"

#include <span>

namespace hostloom::decode::detail {
namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kTcpFixedHeader = 20;
constexpr std::size_t kUdpHeader = 8;

namespace protocol {
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kIcmp = 1;
constexpr std::uint8_t kIpv4InIp = 4;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kRudp = 27;
constexpr std::uint8_t kIpv6InIp = 41;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kGre = 47;
constexpr std::uint8_t kAuthentication = 51;
constexpr std::uint8_t kIcmpv6 = 58;
constexpr std::uint8_t kDestinationOptions = 60;
constexpr std::uint8_t kSctp = 132;
constexpr std::uint8_t kUdpLite = 136;
}  // namespace protocol

bool isOutermostNetworkLayer(const Walk& walk) noexcept {
  return walk.packet.ipVersion == 0;
}

// The length is taken from the first IP header only, as the addresses are;
// it is set once that header has been read whole.
bool isOutermostLength(const Walk& walk) noexcept {
  return walk.packet.ipLength == 0;
}

// TCP's data offset counts 4-byte words; one below the fixed header is
// malformed and leaves the payload out.
std::size_t tcpHeaderLength(const ByteCursor& cursor) noexcept {
  const std::size_t length = std::size_t{cursor.u8(12)} >> 4 << 2;
  return length < kTcpFixedHeader ? cursor.remaining() + 1 : length;
}

// A captured frame is far below 4 GiB, so the 32-bit fields hold any payload.
void recordPayload(DecodedPacket& packet, const ByteCursor& cursor,
                   std::size_t headerLength) noexcept {
  if (headerLength > cursor.remaining()) return;
  packet.payloadOffset = static_cast<std::uint32_t>(cursor.offset() + headerLength);
  packet.payloadLength = static_cast<std::uint32_t>(cursor.remaining() - headerLength);
}

// The fixed header is read as a whole: a TCP header shorter than its 20
// fixed bytes, or a UDP header shorter than 8, leaves the ports at 0.
Next recordTransport(Walk& walk, Transport transport, std::size_t portsNeed) noexcept {
  ByteCursor& cursor = walk.cursor;
  // A transport layer of which not one byte was captured is not there.
  if (cursor.empty()) return kEnd;
  DecodedPacket& packet = walk.packet;
  packet.transport = transport;
  if (portsNeed != 0 && cursor.has(portsNeed)) {
    packet.srcPort = cursor.be16(0);
    packet.dstPort = cursor.be16(2);
    constexpr std::size_t kTcpFlagsAt = 13;
    if (transport == Transport::TCP) packet.tcpFlags = cursor.u8(kTcpFlagsAt);
    recordPayload(packet, cursor,
                  transport == Transport::TCP ? tcpHeaderLength(cursor) : portsNeed);
  }
  return kEnd;
}

// Hop-by-hop, routing and destination options share one layout: next
// header, then the length in 8-byte units not counting the first 8.
Next skipExtensionHeader(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(2)) return malformed(walk);
  const std::uint8_t next = cursor.u8(0);
  if (!cursor.skip((std::size_t{cursor.u8(1)} + 1) * 8)) return malformed(walk);
  return {Layer::IpPayload, next};
}

// The authentication header counts its length in 4-byte units, minus 2.
Next skipAuthenticationHeader(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(2)) return malformed(walk);
  const std::uint8_t next = cursor.u8(0);
  if (!cursor.skip((std::size_t{cursor.u8(1)} + 2) * 4)) return malformed(walk);
  return {Layer::IpPayload, next};
}

// Fragments are not reassembled, so only an atomic fragment (offset 0 and
// no more to come) has a payload we can read.
Next skipFragmentHeader(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  constexpr std::size_t kFragmentHeader = 8;
  if (!cursor.has(kFragmentHeader)) return malformed(walk);
  const std::uint16_t offsetAndMore = cursor.be16(2);
  const bool isPiece = (offsetAndMore & 0xFFF9) != 0;
  if (isPiece) return endWith(walk, WalkEnd::Fragment);
  const std::uint8_t next = cursor.u8(0);
  cursor.skip(kFragmentHeader);
  return {Layer::IpPayload, next};
}

}  // namespace

Next decodeIpv4(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(1) || cursor.u8(0) >> 4 != 4) return malformed(walk);
  if (isOutermostNetworkLayer(walk)) {
    DecodedPacket& packet = walk.packet;
    packet.ipVersion = 4;
    // An address cut off by the capture stays 0.
    cursor.copy(12, std::span(packet.srcIp).first<4>());
    cursor.copy(16, std::span(packet.dstIp).first<4>());
  }
  if (!cursor.has(kIpv4MinHeader)) return malformed(walk);
  const std::size_t headerLength = std::size_t{cursor.u8(0) & 0x0Fu} * 4;
  const std::size_t totalLength = cursor.be16(2);
  const bool isFragment = (cursor.be16(6) & 0x3FFF) != 0;  // more-fragments flag or offset
  const std::uint8_t protocol = cursor.u8(9);
  if (headerLength < kIpv4MinHeader) return malformed(walk);
  if (isOutermostLength(walk)) {
    walk.packet.ipLength =
        static_cast<std::uint32_t>(totalLength != 0 ? totalLength : cursor.remaining());
  }
  if (isFragment) return endWith(walk, WalkEnd::Fragment);
  // A total length of 0 comes from segmentation offload: the real length
  // is what was captured. A length past the capture is the snapshot cut.
  if (totalLength != 0) {
    if (totalLength < headerLength) return malformed(walk);
    cursor.limit(totalLength);
  }
  if (!cursor.skip(headerLength)) return malformed(walk);
  return {Layer::IpPayload, protocol};
}

Next decodeIpv6(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(1) || cursor.u8(0) >> 4 != 6) return malformed(walk);
  if (isOutermostNetworkLayer(walk)) {
    DecodedPacket& packet = walk.packet;
    packet.ipVersion = 6;
    cursor.copy(8, packet.srcIp);
    cursor.copy(24, packet.dstIp);
  }
  if (!cursor.has(kIpv6Header)) return malformed(walk);
  // A payload length of 0 is a jumbogram or a large offloaded segment: the
  // captured bytes are all we have either way.
  const std::size_t payloadLength = cursor.be16(4);
  const std::uint8_t next = cursor.u8(6);
  if (isOutermostLength(walk)) {
    walk.packet.ipLength = static_cast<std::uint32_t>(
        payloadLength != 0 ? payloadLength + kIpv6Header : cursor.remaining());
  }
  cursor.skip(kIpv6Header);
  if (payloadLength != 0) cursor.limit(payloadLength);
  return {Layer::IpPayload, next};
}

Next decodeIpPayload(Walk& walk, std::uint8_t ipProtocol) noexcept {
  using namespace protocol;
  switch (ipProtocol) {
    case kTcp:
      return recordTransport(walk, Transport::TCP, kTcpFixedHeader);
    case kUdp:
      return recordTransport(walk, Transport::UDP, kUdpHeader);
    case kSctp:
      return recordTransport(walk, Transport::SCTP, 0);
    case kUdpLite:
      return recordTransport(walk, Transport::UDPLite, 0);
    case kRudp:
      return recordTransport(walk, Transport::RUDP, 0);
    case kIpv4InIp:
      return {Layer::Ipv4};
    case kIpv6InIp:
      return {Layer::Ipv6};
    case kGre:
      return {Layer::Gre};
    case kHopByHop:
    case kRouting:
    case kDestinationOptions:
      return skipExtensionHeader(walk);
    case kAuthentication:
      return skipAuthenticationHeader(walk);
    case kFragment:
      return skipFragmentHeader(walk);
    case kIcmp:
    case kIcmpv6:
      return endWith(walk, WalkEnd::Icmp);
    default:  // ESP, no next header, ...
      return kEnd;
  }
}

}  // namespace hostloom::decode::detail
