#pragma once
// The one hook between the capture and the name readers: picks the frames
// that can carry names by their transport and ports, and hands their
// payload to the reader for it. Every other frame costs two comparisons.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decoded_packet.hpp"
#include "names/name_sink.hpp"

namespace hostloom::names {

inline constexpr std::uint16_t kDnsPort = 53;
inline constexpr std::uint16_t kMulticastDnsPort = 5353;
inline constexpr std::uint16_t kLlmnrPort = 5355;
inline constexpr std::uint16_t kDhcpServerPort = 67;

// Answers may go either way: from a server, or to one (a resolver's own
// upstream answer, a test sending to port 53).
constexpr bool isDnsPort(std::uint16_t port) noexcept {
  return port == kDnsPort || port == kMulticastDnsPort || port == kLlmnrPort;
}

constexpr bool mayCarryNames(const decode::DecodedPacket& packet) noexcept {
  if (packet.payloadLength == 0) return false;
  if (packet.transport == decode::Transport::UDP) {
    return isDnsPort(packet.srcPort) || isDnsPort(packet.dstPort) ||
           packet.dstPort == kDhcpServerPort;
  }
  return packet.transport == decode::Transport::TCP &&
         (isDnsPort(packet.srcPort) || isDnsPort(packet.dstPort));
}

// Reads what the payload of `packet`, decoded from `frame`, says about host
// names into `sink`. Over TCP only a segment that starts a message (with
// its two-byte length) is read; names are not reassembled across segments.
void readNames(const decode::DecodedPacket& packet, std::span<const std::byte> frame,
               NameSink& sink);

// The same, for the capture path: nothing at all unless the ports match.
inline void observeFrame(const decode::DecodedPacket& packet, std::span<const std::byte> frame,
                         NameSink& sink) {
  if (mayCarryNames(packet)) readNames(packet, frame, sink);
}

}  // namespace hostloom::names
