#pragma once
// An address in text, as options and queries give one, into the binary form
// the graph keys hosts on. Header only: it needs Asio's address parser, and
// only the rooms that speak to sockets include it.
#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net_address.hpp"
#include "common/result.hpp"

namespace hostloom {

inline IpAddress ipAddressOf(const boost::asio::ip::address& address) {
  std::array<std::uint8_t, 16> bytes{};
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
    return ipAddress(4, bytes);
  }
  const auto v6 = address.to_v6().to_bytes();
  std::copy(v6.begin(), v6.end(), bytes.begin());
  return ipAddress(6, bytes);
}

// A scoped IPv6 address (fe80::1%eth0) is refused: the graph keys hosts on
// the address alone.
inline Result<IpAddress> parseIpAddress(std::string_view text) {
  boost::system::error_code error;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(text), error);
  if (error || (parsed.is_v6() && parsed.to_v6().scope_id() != 0)) {
    return failure("not an address: " + std::string(text));
  }
  return ipAddressOf(parsed);
}

}  // namespace hostloom
