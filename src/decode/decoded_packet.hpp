#pragma once
// What the decoder answers about one captured frame. A plain value on the
// stack: it holds copies of the few header fields we need, never pointers
// into the frame, so it outlives the frame.
#include <array>
#include <cstdint>

#include "common/transport_protocol.hpp"

namespace hostloom::decode {

// libpcap data-link type numbers (DLT_/LINKTYPE_ values) as they come from
// pcap_datalink; frames of a type we do not know yield no network layer.
using LinkType = int;

enum class Transport : std::uint8_t { None, TCP, UDP, SCTP, UDPLite, RUDP };

// A transport the decoder found is the record's protocol of the same number.
inline constexpr TransportProtocol protocolOf(Transport found) noexcept {
  static_assert(static_cast<int>(Transport::TCP) == static_cast<int>(TransportProtocol::TCP) &&
                static_cast<int>(Transport::UDP) == static_cast<int>(TransportProtocol::UDP) &&
                static_cast<int>(Transport::SCTP) == static_cast<int>(TransportProtocol::SCTP) &&
                static_cast<int>(Transport::UDPLite) ==
                    static_cast<int>(TransportProtocol::UDPLite) &&
                static_cast<int>(Transport::RUDP) == static_cast<int>(TransportProtocol::RUDP));
  return static_cast<TransportProtocol>(found);
}

// Why the walk ended before a transport layer, where the decoder can tell:
// the capture side counts frames it leaves out by reason. Unknown covers
// payloads the decoder does not follow (no IP, or no transport it knows).
enum class WalkEnd : std::uint8_t { Unknown, Malformed, Arp, Icmp, Fragment };

struct DecodedPacket {
  bool hasEthernet = false;
  std::array<std::uint8_t, 6> srcMac{};
  std::array<std::uint8_t, 6> dstMac{};

  std::uint8_t ipVersion = 0;            // 0: no network layer; 4 or 6
  std::array<std::uint8_t, 16> srcIp{};  // IPv4 uses the first 4 bytes
  std::array<std::uint8_t, 16> dstIp{};
  // The outermost IP datagram's own length: the header's total length (IPv4)
  // or payload length + 40 (IPv6), whatever the capture cut; what was
  // captured from its start when the header gives 0 (offloaded segments,
  // jumbograms).
  std::uint32_t ipLength = 0;

  Transport transport = Transport::None;
  std::uint16_t srcPort = 0;  // TCP and UDP only; 0 when cut short
  std::uint16_t dstPort = 0;
  std::uint8_t tcpFlags = 0;  // TCP only; 0 when cut short

  // Where the TCP or UDP payload lies in the frame, within what the IP
  // length and the capture allow; length 0 when there is none. Readers of
  // application data (host names) start here instead of walking the frame
  // again.
  std::uint32_t payloadOffset = 0;
  std::uint32_t payloadLength = 0;

  WalkEnd walkEnd = WalkEnd::Unknown;  // only meaningful when transport is None
};

}  // namespace hostloom::decode
