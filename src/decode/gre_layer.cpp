#include "decode/gre_layer.hpp"

#include "decode/ethernet_layers.hpp"

namespace hostloom::decode::detail {
namespace {

namespace flag {
constexpr std::uint16_t kChecksum = 0x8000;
constexpr std::uint16_t kRouting = 0x4000;
constexpr std::uint16_t kKey = 0x2000;
constexpr std::uint16_t kSequence = 0x1000;
constexpr std::uint16_t kAcknowledgment = 0x0080;  // enhanced GRE only
constexpr std::uint16_t kVersion = 0x0007;
}  // namespace flag

namespace protocolType {
constexpr std::uint16_t kErspan2 = 0x88BE;  // type I without, type II with a sequence number
constexpr std::uint16_t kErspan3 = 0x22EB;
constexpr std::uint16_t kWccp = 0x883E;
}  // namespace protocolType

std::size_t greHeaderLength(std::uint16_t flags) noexcept {
  std::size_t length = 4;
  if (flags & flag::kChecksum) length += 4;  // checksum and reserved word
  if (flags & flag::kKey) length += 4;
  if (flags & flag::kSequence) length += 4;
  if ((flags & flag::kVersion) == 1 && (flags & flag::kAcknowledgment)) length += 4;
  return length;
}

Next decodeErspan3(ByteCursor& cursor) noexcept {
  constexpr std::size_t kHeader = 12;
  constexpr std::size_t kPlatformSubheader = 8;
  if (!cursor.has(kHeader)) return kEnd;
  const bool carriesEthernet = ((cursor.u8(10) >> 2) & 0x1F) == 0;
  const bool hasSubheader = (cursor.u8(11) & 0x01) != 0;
  if (!carriesEthernet) return kEnd;
  if (!cursor.skip(kHeader + (hasSubheader ? kPlatformSubheader : 0))) return kEnd;
  return {Layer::Ethernet};
}

}  // namespace

Next decodeGre(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(4)) return kEnd;
  const std::uint16_t flags = cursor.be16(0);
  const std::uint16_t protocolType = cursor.be16(2);
  // Other versions and the source routing of RFC 1701 are not followed.
  if ((flags & flag::kVersion) > 1 || (flags & flag::kRouting)) return kEnd;
  if (!cursor.skip(greHeaderLength(flags))) return kEnd;

  switch (protocolType) {
    case protocolType::kErspan2:
      if ((flags & flag::kSequence) && !cursor.skip(8)) return kEnd;
      return {Layer::Ethernet};
    case protocolType::kErspan3:
      return decodeErspan3(cursor);
    case protocolType::kWccp:
      // WCCP v2 puts a 4-byte redirect header before the IP packet; v1 not.
      if (cursor.has(1) && cursor.u8(0) >> 4 != 4 && !cursor.skip(4)) return kEnd;
      return {Layer::Ipv4};
    default:
      return decodeEtherType(walk, protocolType);
  }
}

}  // namespace hostloom::decode::detail
