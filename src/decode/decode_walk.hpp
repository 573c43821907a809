#pragma once
// The decoder's inner state: a walk from the link layer inwards, one header
// at a time. Each layer decoder reads its header at the cursor, records what
// the packet summary needs, moves past the header and names the layer that
// follows. The walk ends at the first transport layer or at anything it does
// not understand.
#include <cstdint>

#include "decode/byte_cursor.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::decode::detail {

enum class Layer : std::uint8_t {
  End,
  Ethernet,
  EtherType,  // number: an EtherType (also GRE's protocol type)
  Vlan,       // 802.1Q / 802.1ad tag
  PppoeSession,
  Ppp,          // PPP with optional address and control bytes
  PppProtocol,  // the PPP protocol field itself
  Mpls,         // one label stack entry
  Llc,          // IEEE 802.2 LLC, possibly with SNAP
  Ipv4,
  Ipv6,
  IpPayload,  // number: an IP protocol / IPv6 next-header value
  Gre,
  Dot11,  // number: kDot11Padded when the header is padded to 4 bytes
};

struct Next {
  Layer layer = Layer::End;
  std::uint16_t number = 0;
};

inline constexpr Next kEnd{};
inline constexpr std::uint16_t kDot11Padded = 1;

struct Walk {
  ByteCursor cursor;  // the bytes not decoded yet
  DecodedPacket packet;
};

// Ends the walk and says why.
inline Next endWith(Walk& walk, WalkEnd why) noexcept {
  walk.packet.walkEnd = why;
  return kEnd;
}

// Ends the walk at a header cut short or at odds with itself.
inline Next malformed(Walk& walk) noexcept {
  return endWith(walk, WalkEnd::Malformed);
}

}  // namespace hostloom::decode::detail
