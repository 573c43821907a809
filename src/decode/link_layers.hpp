#pragma once
// The first header of a frame, chosen by libpcap's data-link type.
#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

// Link types with a header of their own are decoded here; the rest name
// the layer the frame starts with. Unknown types end the walk at once.
Next decodeLinkLayer(Walk& walk, LinkType linkType) noexcept;

}  // namespace hostloom::decode::detail
