#pragma once
// Turns a decoded frame into the record the graph takes: the one step from
// frame to record, which the frame intake takes for live capture and files.
#include "common/packet_info.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

// Fills `out` from `packet`: addresses in binary, no text formed. False,
// with `out` unspecified, when the frame has no network or no transport layer.
bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out);

}  // namespace hostloom::capture
