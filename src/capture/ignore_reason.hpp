#pragma once
// Why a frame the capture read gives no record.
#include <cstdint>

#include "common/capture_stats.hpp"
#include "decode/decoded_packet.hpp"

namespace hostloom::capture {

enum class IgnoreReason : std::uint8_t {
  NoNetworkLayer,
  NoTransportLayer,
  Fragment,
  IcmpArp,
  DecoderError,
};

// For a frame without both a network and a transport layer.
IgnoreReason ignoreReason(const decode::DecodedPacket& packet) noexcept;

// The member of `ignored` that counts `reason`.
std::uint64_t& countOf(IgnoredFrames& ignored, IgnoreReason reason) noexcept;

}  // namespace hostloom::capture
