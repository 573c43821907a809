#pragma once
// The one hook between the capture and the name readers: picks the frames
// that can carry names by their transport and ports, and hands their
// payload to the reader for it. Every other frame costs a few comparisons.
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
  // 5353 and 5355 differ in one bit only, so one comparison takes both.
  static_assert((kMulticastDnsPort | 2u) == kLlmnrPort);
  return port == kDnsPort || (port | 2u) == kLlmnrPort;
}

// Which reader a frame's payload goes to.
enum class NamePayload : std::uint8_t {
  None,        // carries no names
  Dns,         // one DNS, multicast DNS or LLMNR message
  Dhcp,        // one BOOTP/DHCP message
  DnsOverTcp,  // DNS messages, each behind its two-byte length
};

constexpr NamePayload namePayloadOf(const decode::DecodedPacket& packet) noexcept {
  if (packet.payloadLength == 0) return NamePayload::None;
  const bool dns = isDnsPort(packet.srcPort) || isDnsPort(packet.dstPort);
  if (packet.transport == decode::Transport::UDP) {
    if (dns) return NamePayload::Dns;
    return packet.dstPort == kDhcpServerPort ? NamePayload::Dhcp : NamePayload::None;
  }
  return dns && packet.transport == decode::Transport::TCP ? NamePayload::DnsOverTcp
                                                           : NamePayload::None;
}

// The bytes of `packet`'s payload, decoded from `frame`, that its reader
// reads: the whole payload, cut at what was captured. Names are not
// reassembled across TCP segments.
std::span<const std::byte> namePayloadBytes(const decode::DecodedPacket& packet,
                                            std::span<const std::byte> frame) noexcept;

// Reads what a payload of the `kind` says about host names into `sink`.
void readNamePayload(NamePayload kind, std::span<const std::byte> message, NameSink& sink);

// Reads what the payload of `packet`, decoded from `frame`, says about host
// names into `sink`.
void readNames(const decode::DecodedPacket& packet, std::span<const std::byte> frame,
               NameSink& sink);

}  // namespace hostloom::names
