#pragma once
// Turns a decoded frame into the record the graph takes.
#include "decode/decoded_packet.hpp"
#include "graph/packet_info.hpp"

namespace hostloom {

// Fills `out` (reusing its string buffers) from `packet`. False, with `out`
// unspecified, when the frame has no network or no transport layer.
bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out);

}  // namespace hostloom
