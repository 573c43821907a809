#pragma once
// IEEE 802.11 data frames and the monitor-mode headers that precede them
// (radiotap, Prism/AVS). 802.11 addresses are not Ethernet addresses, so
// these frames have no Ethernet layer.
#include <cstdint>

#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

Next decodeDot11(Walk& walk, std::uint16_t options) noexcept;
Next decodeRadiotap(Walk& walk) noexcept;
Next decodePrism(Walk& walk) noexcept;

}  // namespace hostloom::decode::detail
