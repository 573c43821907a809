#pragma once
// What the decoder answers about one captured frame. A plain value on the
// stack: it holds copies of the few header fields we need, never pointers
// into the frame, so it outlives the frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hostloom::decode {

// libpcap data-link type numbers (DLT_/LINKTYPE_ values) as they come from
// pcap_datalink; frames of a type we do not know yield no network layer.
using LinkType = int;

enum class Transport : std::uint8_t { None, TCP, UDP, SCTP, UDPLite, RUDP };

struct DecodedPacket {
  bool hasEthernet = false;
  std::array<std::uint8_t, 6> srcMac{};
  std::array<std::uint8_t, 6> dstMac{};

  std::uint8_t ipVersion = 0;            // 0: no network layer; 4 or 6
  std::array<std::uint8_t, 16> srcIp{};  // IPv4 uses the first 4 bytes
  std::array<std::uint8_t, 16> dstIp{};

  Transport transport = Transport::None;
  std::uint16_t srcPort = 0;  // TCP and UDP only; 0 when cut short
  std::uint16_t dstPort = 0;
};

// Decodes every layer of `frame` at once. Never reads past the span, never
// allocates, never throws: malformed input simply ends the walk.
// The network layer is the outermost IPv4/IPv6 header, the transport layer
// the first one found inside it (through tunnels). Ethernet needs its 14
// bytes; an IP or transport layer is present once its first byte was
// captured, with the fields the capture cut off at 0 (a TCP header shorter
// than 20 bytes or a UDP header shorter than 8 gives ports 0).
// Fragments, ICMP and ARP carry no transport layer.
DecodedPacket decode(std::span<const std::byte> frame, LinkType linkType) noexcept;

// "TCP", "UDP", "SCTP", "UDPLite", "RUDP"; empty for None.
std::string_view transportName(Transport transport) noexcept;

// Longest texts the formatters below write.
inline constexpr std::size_t kMaxIpText = 39;  // full IPv6 form
inline constexpr std::size_t kMacText = 17;    // 00:1a:2b:3c:4d:5e

// Writes the address text into `out` (room for kMaxIpText characters, no
// terminating NUL) and returns its length: dotted decimal for IPv4; RFC 5952
// for IPv6, with ::ffff:a.b.c.d written as a.b.c.d; 0 without a network layer.
std::size_t formatIp(const DecodedPacket& packet, bool source, char* out) noexcept;

// Lower-case hex pairs joined by ':', kMacText characters, no NUL.
std::size_t formatMac(const std::array<std::uint8_t, 6>& mac, char* out) noexcept;

}  // namespace hostloom::decode
