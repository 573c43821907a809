/*
 * Appends raw header bytes to one growing vector, so the order of calls is the order on the wire.
 * Methods change the builder in place and return it for chaining, so code that reuses a common
 * prefix must copy the builder first. Where a length depends on later bytes, zero is written and
 * its position recorded; build() then patches a copy, which leaves the builder open to more
 * appends.
 */
#include "frame_builder.hpp"

#include <arpa/inet.h>

#include <stdexcept>
#include <string>

namespace hostloom::decode::testing {

// inet_pton needs a terminated C string, which a string_view does not promise, hence the temporary
// std::string. The result is in network order, so ipv4() can insert it as it stands.
Ipv4Address ipv4Address(std::string_view text) {
  Ipv4Address address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), address.data()) != 1) {
    throw std::invalid_argument("bad IPv4 address in test: " + std::string(text));
  }
  return address;
}

Ipv6Address ipv6Address(std::string_view text) {
  Ipv6Address address{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), address.data()) != 1) {
    throw std::invalid_argument("bad IPv6 address in test: " + std::string(text));
  }
  return address;
}

FrameBuilder& FrameBuilder::bytes(std::initializer_list<std::uint8_t> values) {
  bytes_.insert(bytes_.end(), values);
  return *this;
}

FrameBuilder& FrameBuilder::zeros(std::size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

FrameBuilder& FrameBuilder::u8(std::uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

FrameBuilder& FrameBuilder::be16(std::uint16_t value) {
  return bytes({static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

FrameBuilder& FrameBuilder::be32(std::uint32_t value) {
  return be16(static_cast<std::uint16_t>(value >> 16)).be16(static_cast<std::uint16_t>(value));
}

FrameBuilder& FrameBuilder::le16(std::uint16_t value) {
  return bytes({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

FrameBuilder& FrameBuilder::le32(std::uint32_t value) {
  return le16(static_cast<std::uint16_t>(value)).le16(static_cast<std::uint16_t>(value >> 16));
}

// On the wire the destination comes first, the reverse of the parameter order.
FrameBuilder& FrameBuilder::ethernet(std::uint16_t etherType, const Mac& src, const Mac& dst) {
  bytes_.insert(bytes_.end(), dst.begin(), dst.end());
  bytes_.insert(bytes_.end(), src.begin(), src.end());
  return be16(etherType);
}

FrameBuilder& FrameBuilder::ethernet8023(const Mac& src, const Mac& dst) {
  bytes_.insert(bytes_.end(), dst.begin(), dst.end());
  bytes_.insert(bytes_.end(), src.begin(), src.end());
  lengths_.push_back({bytes_.size(), bytes_.size() + 2});
  return be16(0);
}

FrameBuilder& FrameBuilder::vlanTag(std::uint16_t vlanId, std::uint16_t etherType) {
  return be16(vlanId).be16(etherType);
}

FrameBuilder& FrameBuilder::llcSnap(std::uint16_t etherType, std::uint32_t oui) {
  bytes({0xAA, 0xAA, 0x03});
  bytes({static_cast<std::uint8_t>(oui >> 16), static_cast<std::uint8_t>(oui >> 8),
         static_cast<std::uint8_t>(oui)});
  return be16(etherType);
}

// The length counts from the PPP protocol field on: with a 40-byte datagram behind it, build()
// writes 42.
FrameBuilder& FrameBuilder::pppoeSession(std::uint16_t pppProtocol) {
  bytes({0x11, 0x00}).be16(0x1234);
  lengths_.push_back({bytes_.size(), bytes_.size() + 2});
  return be16(0).be16(pppProtocol);
}

// The label takes the top 20 bits, bottom-of-stack is bit 8 and the TTL of 64 fills the low byte:
// label 16 at the bottom gives 0x00010140.
FrameBuilder& FrameBuilder::mplsLabel(std::uint32_t label, bool bottomOfStack) {
  return be32(label << 12 | (bottomOfStack ? 0x100u : 0u) | 64u);
}

FrameBuilder& FrameBuilder::ipv4(std::uint8_t protocol, std::string_view src, std::string_view dst,
                                 Ipv4Options options) {
  // Taken before any header byte is written, because the total length includes the header itself.
  const std::size_t start = bytes_.size();
  // The low nibble counts 4-byte words: two option words give 0x47. More than ten would spill into
  // the version nibble.
  u8(static_cast<std::uint8_t>(0x40 | (5 + options.optionWords))).u8(0);
  // Presence is tested, not the value, so an explicit 0 reaches the frame unchanged.
  if (options.totalLength) {
    be16(*options.totalLength);
  } else {
    lengths_.push_back({bytes_.size(), start});
    be16(0);
  }
  be16(0x1c46).be16(options.flagsAndOffset).u8(64).u8(protocol).be16(0);
  const Ipv4Address source = ipv4Address(src);
  const Ipv4Address destination = ipv4Address(dst);
  bytes_.insert(bytes_.end(), source.begin(), source.end());
  bytes_.insert(bytes_.end(), destination.begin(), destination.end());
  for (int i = 0; i < options.optionWords; ++i) bytes({0x01, 0x01, 0x01, 0x01});  // no-ops
  return *this;
}

FrameBuilder& FrameBuilder::ipv6(std::uint8_t nextHeader, std::string_view src,
                                 std::string_view dst, std::optional<std::uint16_t> payloadLength) {
  be32(0x60000000);
  if (payloadLength) {
    be16(*payloadLength);
  } else {
    // The field sits at offset 4 of a 40-byte header, so 36 bytes on is the first byte after the
    // header.
    lengths_.push_back({bytes_.size(), bytes_.size() + 36});
    be16(0);
  }
  u8(nextHeader).u8(64);
  const Ipv6Address source = ipv6Address(src);
  const Ipv6Address destination = ipv6Address(dst);
  bytes_.insert(bytes_.end(), source.begin(), source.end());
  bytes_.insert(bytes_.end(), destination.begin(), destination.end());
  return *this;
}

FrameBuilder& FrameBuilder::ipv6Extension(std::uint8_t nextHeader, std::uint8_t extraUnits) {
  u8(nextHeader).u8(extraUnits);
  // PadN option filling the rest of the header.
  const std::size_t padding = 6 + 8 * std::size_t{extraUnits};
  // With two extra units padding is 22: two option bytes announce 20 zeros, for 24 bytes in all.
  // The length byte can hold this up to 31 units.
  u8(1).u8(static_cast<std::uint8_t>(padding - 2));
  return zeros(padding - 2);
}

FrameBuilder& FrameBuilder::ipv6Fragment(std::uint8_t nextHeader, std::uint16_t offset, bool more) {
  u8(nextHeader).u8(0);
  // The offset is in 8-byte units: 8 is written as 0x40 and means byte 64.
  be16(static_cast<std::uint16_t>(offset << 3 | (more ? 1 : 0)));
  return be32(0xabcd);
}

FrameBuilder& FrameBuilder::authentication(std::uint8_t nextHeader, std::uint8_t lengthField) {
  u8(nextHeader).u8(lengthField).be16(0);
  // The length field counts 4-byte words minus two: 4 means 24 bytes, less the 4 already written.
  return zeros((std::size_t{lengthField} + 2) * 4 - 4);
}

FrameBuilder& FrameBuilder::gre(std::uint16_t flags, std::uint16_t protocolType) {
  be16(flags).be16(protocolType);
  if (flags & 0x8000) be32(0);                          // checksum, reserved
  if (flags & 0x2000) be32(0x0000002a);                 // key
  if (flags & 0x1000) be32(7);                          // sequence number
  if ((flags & 0x7) == 1 && (flags & 0x0080)) be32(6);  // acknowledgment
  return *this;
}

FrameBuilder& FrameBuilder::tcp(std::uint16_t srcPort, std::uint16_t dstPort) {
  be16(srcPort).be16(dstPort).be32(0x1000).be32(0x2000);
  return bytes({0x50, 0x18}).be16(0x2000).be32(0);
}

// The length stays 8, the header alone, whatever is appended afterwards.
FrameBuilder& FrameBuilder::udp(std::uint16_t srcPort, std::uint16_t dstPort) {
  return be16(srcPort).be16(dstPort).be16(8).be16(0);
}

FrameBuilder& FrameBuilder::sctp(std::uint16_t srcPort, std::uint16_t dstPort) {
  return be16(srcPort).be16(dstPort).be32(0x11111111).be32(0);
}

std::vector<std::byte> FrameBuilder::build() const {
  std::vector<std::uint8_t> frame = bytes_;
  for (const LengthField& field : lengths_) {
    // Recorded lengths run to the end of the frame, trailing padding included. For Ethernet, IPv4
    // and TCP, 54 - 14 gives 40.
    const std::size_t counted = frame.size() - field.countsFrom;
    frame[field.at] = static_cast<std::uint8_t>(counted >> 8);
    frame[field.at + 1] = static_cast<std::uint8_t>(counted);
  }
  std::vector<std::byte> result(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) result[i] = std::byte{frame[i]};
  return result;
}

}  // namespace hostloom::decode::testing
