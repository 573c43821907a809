#pragma once
// The texts of the flow options: an address, "[ADDR:]PORT" to listen on,
// "HOST:PORT" to send to. IPv6 addresses with a port go in brackets.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ip_address_parse.hpp"
#include "common/net_address.hpp"
#include "common/result.hpp"

namespace hostloom::flows {

using hostloom::ipAddressOf;
using hostloom::parseIpAddress;

struct UdpEndpointText {
  std::string host;  // an address or a name; empty: every local address
  std::uint16_t port = 0;
  // "udp/4739", "udp/127.0.0.1:4739", "udp/[::1]:4739"
  std::string description() const;
  friend bool operator==(const UdpEndpointText&, const UdpEndpointText&) = default;
};

// "[ADDR:]PORT": the port alone listens on every address.
Result<UdpEndpointText> parseListenAddress(std::string_view text);
// "HOST:PORT", both required.
Result<UdpEndpointText> parseSendAddress(std::string_view text);

}  // namespace hostloom::flows
