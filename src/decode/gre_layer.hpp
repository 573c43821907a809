#pragma once
// GRE (RFC 2784/2890 and the enhanced GRE of PPTP) with the payloads it
// tunnels: IP, MPLS, PPP, bridged Ethernet, ERSPAN and WCCP redirects.
#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

Next decodeGre(Walk& walk) noexcept;

}  // namespace hostloom::decode::detail
