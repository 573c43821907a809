#pragma once
// The transport protocols a packet record names, and their names as the
// graph, its messages and the page show them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace hostloom {

enum class TransportProtocol : std::uint8_t { TCP = 1, UDP, SCTP, UDPLite, RUDP };

inline constexpr std::string_view protocolName(TransportProtocol protocol) noexcept {
  switch (protocol) {
    case TransportProtocol::TCP:
      return "TCP";
    case TransportProtocol::UDP:
      return "UDP";
    case TransportProtocol::SCTP:
      return "SCTP";
    case TransportProtocol::UDPLite:
      return "UDPLite";
    case TransportProtocol::RUDP:
      return "RUDP";
  }
  return {};
}

// The protocol a name names, as protocolName writes it.
inline constexpr std::optional<TransportProtocol> protocolNamed(std::string_view name) noexcept {
  for (const TransportProtocol protocol :
       {TransportProtocol::TCP, TransportProtocol::UDP, TransportProtocol::SCTP,
        TransportProtocol::UDPLite, TransportProtocol::RUDP}) {
    if (protocolName(protocol) == name) return protocol;
  }
  return std::nullopt;
}

// The IANA protocol numbers flow records carry, both ways.
inline constexpr std::uint8_t ipProtocolNumber(TransportProtocol protocol) noexcept {
  switch (protocol) {
    case TransportProtocol::TCP:
      return 6;
    case TransportProtocol::UDP:
      return 17;
    case TransportProtocol::SCTP:
      return 132;
    case TransportProtocol::UDPLite:
      return 136;
    case TransportProtocol::RUDP:
      return 27;
  }
  return 0;
}

inline constexpr std::optional<TransportProtocol> protocolNumbered(std::uint8_t number) noexcept {
  for (const TransportProtocol protocol :
       {TransportProtocol::TCP, TransportProtocol::UDP, TransportProtocol::SCTP,
        TransportProtocol::UDPLite, TransportProtocol::RUDP}) {
    if (ipProtocolNumber(protocol) == number) return protocol;
  }
  return std::nullopt;
}

}  // namespace hostloom
