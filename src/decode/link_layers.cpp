#include "decode/link_layers.hpp"

#include "decode/ethernet_layers.hpp"
#include "decode/wifi_layers.hpp"

namespace hostloom::decode::detail {
namespace {

namespace linkType {
constexpr LinkType kNull = 0;
constexpr LinkType kEthernet = 1;
constexpr LinkType kPpp = 9;
constexpr LinkType kFddi = 10;
constexpr LinkType kRaw = 12;
constexpr LinkType kRawFile = 101;
constexpr LinkType kIeee80211 = 105;
constexpr LinkType kLoop = 108;
constexpr LinkType kLinuxCooked = 113;
constexpr LinkType kPflog = 117;
constexpr LinkType kPrism = 119;
constexpr LinkType kRadiotap = 127;
}  // namespace linkType

// Address family values for IP as the BSDs and macOS number them; IPv6 has
// a different one on each.
constexpr Next afterAddressFamily(std::uint32_t family) noexcept {
  switch (family) {
    case 2:
      return {Layer::Ipv4};
    case 24:  // OpenBSD, NetBSD
    case 28:  // FreeBSD
    case 30:  // macOS
      return {Layer::Ipv6};
    default:
      return kEnd;
  }
}

constexpr bool isKnownFamily(std::uint32_t family) noexcept {
  return afterAddressFamily(family).layer != Layer::End;
}

// The null header holds the family in the byte order of the machine that
// captured, which a reader elsewhere cannot know: either order is taken.
Next decodeNull(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(4)) return kEnd;
  const std::uint32_t littleEndian = cursor.le32(0);
  const std::uint32_t family = isKnownFamily(littleEndian) ? littleEndian : cursor.be32(0);
  cursor.skip(4);
  return afterAddressFamily(family);
}

Next decodeLoop(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(4)) return kEnd;
  const std::uint32_t family = cursor.be32(0);
  cursor.skip(4);
  return afterAddressFamily(family);
}

Next decodeFddi(Walk& walk) noexcept {
  // Frame control and two 6-byte addresses, then LLC.
  if (!walk.cursor.skip(13)) return kEnd;
  return {Layer::Llc};
}

Next decodeLinuxCooked(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  constexpr std::size_t kHeader = 16;
  // Device types whose frames the protocol field does not describe.
  constexpr std::uint16_t kArphrdIeee80211 = 801;
  constexpr std::uint16_t kArphrdPrism = 802;
  constexpr std::uint16_t kArphrdRadiotap = 803;
  constexpr std::uint16_t kArphrdNetlink = 824;
  constexpr std::uint16_t kProtocolIeee8022 = 0x0004;
  if (!cursor.has(kHeader)) return kEnd;
  const std::uint16_t deviceType = cursor.be16(2);
  const std::uint16_t protocol = cursor.be16(14);
  cursor.skip(kHeader);
  switch (deviceType) {
    case kArphrdIeee80211:
      return {Layer::Dot11};
    case kArphrdPrism:
      return decodePrism(walk);
    case kArphrdRadiotap:
      return decodeRadiotap(walk);
    case kArphrdNetlink:
      return kEnd;
    default:
      break;
  }
  if (protocol == kProtocolIeee8022) return {Layer::Llc};
  return {Layer::EtherType, protocol};
}

Next decodePflog(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  // The header states its own length (61 on OpenBSD), padded to 4 bytes;
  // no version of it was ever shorter than 45.
  constexpr std::size_t kMinHeader = 45;
  if (!cursor.has(2)) return kEnd;
  const std::size_t headerLength = cursor.u8(0);
  const std::uint8_t family = cursor.u8(1);
  if (headerLength < kMinHeader || !cursor.skip((headerLength + 3) / 4 * 4)) return kEnd;
  return afterAddressFamily(family);
}

}  // namespace

Next decodeLinkLayer(Walk& walk, LinkType type) noexcept {
  switch (type) {
    case linkType::kNull:
      return decodeNull(walk);
    case linkType::kEthernet:
      return {Layer::Ethernet};
    case linkType::kPpp:
      return {Layer::Ppp};
    case linkType::kFddi:
      return decodeFddi(walk);
    case linkType::kRaw:
    case linkType::kRawFile:
      return guessIpVersion(walk.cursor);
    case linkType::kIeee80211:
      return {Layer::Dot11};
    case linkType::kLoop:
      return decodeLoop(walk);
    case linkType::kLinuxCooked:
      return decodeLinuxCooked(walk);
    case linkType::kPflog:
      return decodePflog(walk);
    case linkType::kPrism:
      return decodePrism(walk);
    case linkType::kRadiotap:
      return decodeRadiotap(walk);
    default:  // USB (220) carries no IP; other types are not understood
      return kEnd;
  }
}

}  // namespace hostloom::decode::detail
