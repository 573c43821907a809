/*
 * Sorts a frame that gives no record into one reason, and maps each reason to its counter. The
 * point where the decoder's walk ended decides first; the layers it found decide only when that
 * says nothing.
 */
#include "capture/ignore_reason.hpp"

namespace hostloom::capture {

IgnoreReason ignoreReason(const decode::DecodedPacket& packet) noexcept {
  switch (packet.walkEnd) {
    case decode::WalkEnd::Malformed:
      return IgnoreReason::DecoderError;
    case decode::WalkEnd::Arp:
    case decode::WalkEnd::Icmp:
      return IgnoreReason::IcmpArp;
    case decode::WalkEnd::Fragment:
      return IgnoreReason::Fragment;
    case decode::WalkEnd::Unknown:
      break;
  }
  // With an IP version set, the network layer was read, so the transport layer is what is missing.
  return packet.ipVersion == 0 ? IgnoreReason::NoNetworkLayer : IgnoreReason::NoTransportLayer;
}

std::uint64_t& countOf(IgnoredFrames& ignored, IgnoreReason reason) noexcept {
  switch (reason) {
    case IgnoreReason::NoNetworkLayer:
      return ignored.noNetworkLayer;
    case IgnoreReason::NoTransportLayer:
      return ignored.noTransportLayer;
    case IgnoreReason::Fragment:
      return ignored.fragment;
    case IgnoreReason::IcmpArp:
      return ignored.icmpArp;
    case IgnoreReason::DecoderError:
      // Leaves the switch so that every path, an out-of-range value included, returns a valid
      // reference.
      break;
  }
  return ignored.decoderError;
}

}  // namespace hostloom::capture
