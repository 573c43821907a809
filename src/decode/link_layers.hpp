#pragma once
// The first header of a frame, chosen by libpcap's data-link type.
//
// Which link types have an Ethernet layer (and so hardware addresses):
//   1 Ethernet                 yes, the frame's own header
//   0 null, 108 loop, 12/101 raw IP, 9 PPP, 117 pflog
//                              no link addresses at all
//   10 FDDI                    no: FDDI addresses, then LLC/SNAP
//   105 802.11, 119 Prism, 127 radiotap
//                              no: 802.11 addresses, then LLC/SNAP
//   113 Linux cooked           no: only a sender address, of any length;
//                              monitor devices put 802.11 after it
//   220 USB                    nothing: URBs carry no IP
// On the types without one, an Ethernet header met later (bridged Ethernet
// in GRE, ERSPAN) is the first Ethernet layer and names the addresses.
#include "decode/decode_walk.hpp"

namespace hostloom::decode::detail {

// Link types with a header of their own are decoded here; the rest name
// the layer the frame starts with. Unknown types end the walk at once.
Next decodeLinkLayer(Walk& walk, LinkType linkType) noexcept;

}  // namespace hostloom::decode::detail
