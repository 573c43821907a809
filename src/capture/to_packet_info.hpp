#pragma once
// Turns a captured frame into the record the graph takes: the one step from
// frame to record, shared by live capture and offline replay.
#include <cstddef>
#include <span>

#include "common/packet_info.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

// Fills `out` from `packet`: addresses in binary, no text formed. False,
// with `out` unspecified, when the frame has no network or no transport layer.
bool toPacketInfo(const decode::DecodedPacket& packet, PacketInfo& out);

// Decodes `frame` of a `linkType` link and fills `out` from it, as above.
bool toPacketInfo(std::span<const std::byte> frame, decode::LinkType linkType, PacketInfo& out);

}  // namespace hostloom::capture
