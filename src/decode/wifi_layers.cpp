#include "decode/wifi_layers.hpp"

namespace hostloom::decode::detail {
namespace {

constexpr std::uint8_t kTypeData = 2;
constexpr std::uint8_t kSubtypeNoData = 0x4;  // null and CF-only frames
constexpr std::uint8_t kSubtypeQos = 0x8;

namespace flag {
constexpr std::uint8_t kToDs = 0x01;
constexpr std::uint8_t kFromDs = 0x02;
constexpr std::uint8_t kProtected = 0x40;
constexpr std::uint8_t kOrder = 0x80;  // with QoS data: an HT control field follows
}  // namespace flag

constexpr std::size_t kDot11BaseHeader = 24;
constexpr std::size_t kAmsduSubframeHeader = 14;  // DA, SA, length

constexpr std::size_t alignUp(std::size_t value, std::size_t alignment) noexcept {
  return (value + alignment - 1) / alignment * alignment;
}

namespace radiotapFlag {
constexpr std::uint8_t kFcsAtEnd = 0x10;
constexpr std::uint8_t kDataPad = 0x20;
}  // namespace radiotapFlag

// The Flags field is the second one defined; only TSFT (8 bytes, 8-aligned)
// can come before it, after all presence words.
std::uint8_t radiotapFlags(const ByteCursor& cursor, std::size_t headerLength) noexcept {
  constexpr std::uint32_t kTsft = 1u << 0;
  constexpr std::uint32_t kFlags = 1u << 1;
  constexpr std::uint32_t kMorePresence = 1u << 31;
  const std::uint32_t firstPresence = cursor.le32(4);
  if (!(firstPresence & kFlags)) return 0;
  std::size_t offset = 4;
  while ((cursor.le32(offset) & kMorePresence) && offset + 8 <= headerLength) offset += 4;
  offset += 4;
  if (firstPresence & kTsft) offset = alignUp(offset, 8) + 8;
  return offset < headerLength ? cursor.u8(offset) : 0;
}

}  // namespace

Next decodeDot11(Walk& walk, std::uint16_t options) noexcept {
  ByteCursor& cursor = walk.cursor;
  if (!cursor.has(2)) return kEnd;
  const std::uint8_t control = cursor.u8(0);
  const std::uint8_t flags = cursor.u8(1);
  const std::uint8_t version = control & 0x3;
  const std::uint8_t type = (control >> 2) & 0x3;
  const std::uint8_t subtype = control >> 4;
  if (version != 0 || type != kTypeData || (subtype & kSubtypeNoData)) return kEnd;
  // An encrypted payload cannot be read.
  if (flags & flag::kProtected) return kEnd;

  std::size_t headerLength = kDot11BaseHeader;
  if ((flags & (flag::kToDs | flag::kFromDs)) == (flag::kToDs | flag::kFromDs)) headerLength += 6;
  const bool isQos = (subtype & kSubtypeQos) != 0;
  const std::size_t qosOffset = headerLength;
  if (isQos) headerLength += 2;
  if (isQos && (flags & flag::kOrder)) headerLength += 4;
  if (!cursor.has(headerLength)) return kEnd;

  // Only the first fragment of an 802.11 fragment train starts a packet.
  const bool isLaterFragment = (cursor.u8(22) & 0x0F) != 0;
  const bool isAmsdu = isQos && (cursor.u8(qosOffset) & 0x80) != 0;
  if (isLaterFragment) return kEnd;

  if (options & kDot11Padded) headerLength = alignUp(headerLength, 4);
  if (!cursor.skip(headerLength)) return kEnd;
  // An aggregate is read up to its first subframe.
  if (isAmsdu && !cursor.skip(kAmsduSubframeHeader)) return kEnd;
  return {Layer::Llc};
}

Next decodeRadiotap(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  constexpr std::size_t kMinHeader = 8;
  if (!cursor.has(kMinHeader) || cursor.u8(0) != 0) return kEnd;
  const std::size_t headerLength = cursor.le16(2);
  if (headerLength < kMinHeader || !cursor.has(headerLength)) return kEnd;
  const std::uint8_t flags = radiotapFlags(cursor, headerLength);
  cursor.skip(headerLength);
  if (flags & radiotapFlag::kFcsAtEnd) cursor.dropTail(4);
  return {Layer::Dot11, (flags & radiotapFlag::kDataPad) ? kDot11Padded : std::uint16_t{0}};
}

Next decodePrism(Walk& walk) noexcept {
  ByteCursor& cursor = walk.cursor;
  // Captures of this link type carry either the fixed 144-byte Prism header
  // or an AVS header, which starts with its magic and its own length.
  constexpr std::size_t kPrismHeader = 144;
  constexpr std::uint32_t kAvsVersion1 = 0x80211001;
  constexpr std::uint32_t kAvsVersion2 = 0x80211002;
  if (!cursor.has(8)) return kEnd;
  const std::uint32_t magic = cursor.be32(0);
  const bool isAvs = magic == kAvsVersion1 || magic == kAvsVersion2;
  const std::size_t headerLength = isAvs ? cursor.be32(4) : kPrismHeader;
  if (headerLength < 8 || !cursor.skip(headerLength)) return kEnd;
  return {Layer::Dot11};
}

}  // namespace hostloom::decode::detail
