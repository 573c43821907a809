#include "flows/collect_address.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace hostloom::flows {
namespace {

Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port == 0 ||
      port > 65535) {
    return failure("not a port: " + std::string(text));
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::string UdpEndpointText::description() const {
  if (host.empty()) return "udp/" + std::to_string(port);
  const bool v6 = host.find(':') != std::string::npos;
  return "udp/" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// Splits "HOST:PORT" / "[V6]:PORT"; the host is empty when there is none.
Result<UdpEndpointText> split(std::string_view text, bool hostRequired) {
  UdpEndpointText endpoint;
  std::string_view port = text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return failure("not [ADDRESS]:PORT: " + std::string(text));
    endpoint.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.find(':') != colon) return failure("an IPv6 address with a port goes in brackets");
    endpoint.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (hostRequired && endpoint.host.empty()) return failure("not HOST:PORT: " + std::string(text));
  if (text.starts_with(':')) return failure("an empty address: " + std::string(text));
  const Result<std::uint16_t> number = parsePort(port);
  if (!number) return failure(number.error());
  endpoint.port = *number;
  return endpoint;
}

}  // namespace

Result<UdpEndpointText> parseListenAddress(std::string_view text) {
  Result<UdpEndpointText> endpoint = split(text, false);
  if (endpoint && !endpoint->host.empty()) {
    const Result<IpAddress> address = parseIpAddress(endpoint->host);
    if (!address) return failure(address.error());
  }
  return endpoint;
}

Result<UdpEndpointText> parseSendAddress(std::string_view text) {
  return split(text, true);
}

}  // namespace hostloom::flows
