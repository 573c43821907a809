#pragma once
// Turns a decoded frame into the record the graph takes.
#include "common/packet_info.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

// Fills `out` (reusing its string buffers) from `packet`. False, with `out`
// unspecified, when the frame has no network or no transport layer.
bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out);

}  // namespace hostloom::capture
