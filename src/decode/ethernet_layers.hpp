#pragma once
// Layers between a link header and IP: Ethernet and what an EtherType can
// lead to (VLAN tags, PPPoE and PPP, MPLS, LLC/SNAP).
#include <cstdint>

#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

Next decodeEthernet(Walk& walk) noexcept;
Next decodeEtherType(Walk& walk, std::uint16_t etherType) noexcept;
Next decodeVlan(Walk& walk) noexcept;
Next decodePppoeSession(Walk& walk) noexcept;
Next decodePpp(Walk& walk) noexcept;
Next decodePppProtocol(Walk& walk) noexcept;
Next decodeMpls(Walk& walk) noexcept;
Next decodeLlc(Walk& walk) noexcept;

// IPv4 or IPv6 chosen by the version nibble, for payloads that do not say.
Next guessIpVersion(const ByteCursor& cursor) noexcept;

}  // namespace hostloom::decode::detail
