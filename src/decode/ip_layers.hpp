#pragma once
// IPv4, IPv6 with its extension headers, IP tunnels and the transport layer.
#include <cstdint>

#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

Next decodeIpv4(Walk& walk) noexcept;
Next decodeIpv6(Walk& walk) noexcept;
// What follows an IP header (or an IPv6 extension header): `protocol` is
// the IP protocol number that announced it.
Next decodeIpPayload(Walk& walk, std::uint8_t protocol) noexcept;

}  // namespace hostloom::decode::detail
