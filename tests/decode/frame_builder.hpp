#pragma once
// Builds test frames header by header. Length fields that count what
// follows (IPv4 total length, IPv6 payload length, 802.3 length) are filled
// in by build() once the whole frame is known, unless a header fixed them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace hostloom::decode::testing {

using Mac = std::array<std::uint8_t, 6>;
using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

inline constexpr Mac kSrcMac{0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01};
inline constexpr Mac kDstMac{0xa4, 0x5e, 0x60, 0xc2, 0x9d, 0xee};

Ipv4Address ipv4Address(std::string_view text);
Ipv6Address ipv6Address(std::string_view text);

struct Ipv4Options {
  std::uint16_t flagsAndOffset = 0;          // 0x2000 more fragments, low 13 bits offset
  std::uint8_t optionWords = 0;              // 4-byte option words after the 20 bytes
  std::optional<std::uint16_t> totalLength;  // default: up to the end of the frame
};

class FrameBuilder {
 public:
  FrameBuilder& bytes(std::initializer_list<std::uint8_t> values);
  FrameBuilder& zeros(std::size_t count);
  FrameBuilder& u8(std::uint8_t value);
  FrameBuilder& be16(std::uint16_t value);
  FrameBuilder& be32(std::uint32_t value);
  FrameBuilder& le16(std::uint16_t value);
  FrameBuilder& le32(std::uint32_t value);

  FrameBuilder& ethernet(std::uint16_t etherType, const Mac& src = kSrcMac,
                         const Mac& dst = kDstMac);
  // An IEEE 802.3 header whose length field counts the rest of the frame.
  FrameBuilder& ethernet8023(const Mac& src = kSrcMac, const Mac& dst = kDstMac);
  FrameBuilder& vlanTag(std::uint16_t vlanId, std::uint16_t etherType);
  FrameBuilder& llcSnap(std::uint16_t etherType, std::uint32_t oui = 0);
  FrameBuilder& pppoeSession(std::uint16_t pppProtocol);
  FrameBuilder& mplsLabel(std::uint32_t label, bool bottomOfStack);

  FrameBuilder& ipv4(std::uint8_t protocol, std::string_view src, std::string_view dst,
                     Ipv4Options options = {});
  FrameBuilder& ipv6(std::uint8_t nextHeader, std::string_view src, std::string_view dst,
                     std::optional<std::uint16_t> payloadLength = {});
  // Hop-by-hop, routing or destination options: `extraUnits` 8-byte units
  // beyond the first 8 bytes.
  FrameBuilder& ipv6Extension(std::uint8_t nextHeader, std::uint8_t extraUnits = 0);
  FrameBuilder& ipv6Fragment(std::uint8_t nextHeader, std::uint16_t offset, bool more);
  FrameBuilder& authentication(std::uint8_t nextHeader, std::uint8_t lengthField = 4);
  FrameBuilder& gre(std::uint16_t flags, std::uint16_t protocolType);

  FrameBuilder& tcp(std::uint16_t srcPort, std::uint16_t dstPort);
  FrameBuilder& udp(std::uint16_t srcPort, std::uint16_t dstPort);
  FrameBuilder& sctp(std::uint16_t srcPort, std::uint16_t dstPort);

  std::vector<std::byte> build() const;
  std::size_t size() const { return bytes_.size(); }

 private:
  struct LengthField {
    std::size_t at;          // where the 16-bit field sits
    std::size_t countsFrom;  // first byte it counts
  };
  std::vector<std::uint8_t> bytes_;
  std::vector<LengthField> lengths_;
};

}  // namespace hostloom::decode::testing
