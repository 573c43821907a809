#pragma once
// The decoder's entry point: one captured frame in, one DecodedPacket out.
#include <cstddef>
#include <span>
#include <string_view>

#include "decode/decoded_packet.hpp"

namespace hostloom::decode {

// Decodes every layer of `frame` at once. Never reads past the span, never
// allocates, never throws: malformed input simply ends the walk.
// The network layer is the outermost IPv4/IPv6 header, the transport layer
// the first one found inside it (through tunnels). Ethernet needs its 14
// bytes; an IP or transport layer is present once its first byte was
// captured, with the fields the capture cut off at 0 (a TCP header shorter
// than 20 bytes or a UDP header shorter than 8 gives ports 0).
// Fragments, ICMP and ARP carry no transport layer.
DecodedPacket decode(std::span<const std::byte> frame, LinkType linkType) noexcept;

// "TCP", "UDP", "SCTP", "UDPLite", "RUDP"; empty for None.
std::string_view transportName(Transport transport) noexcept;

}  // namespace hostloom::decode
