#pragma once
// Binary addresses and protocols from the texts tests and benchmarks write
// them in. A text that is not an address, MAC or protocol name ends the run:
// it is a mistake in the test, not input under test.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/net_address.hpp"
#include "common/transport_protocol.hpp"

namespace hostloom::testing {

[[noreturn]] inline void badText(const char* kind, std::string_view text) {
  std::fprintf(stderr, "not a %s: '%.*s'\n", kind, static_cast<int>(text.size()), text.data());
  std::abort();
}

// As the capture side makes it: an IPv4-mapped IPv6 address is its IPv4 one.
inline IpAddress ip(std::string_view text) {
  const std::string address(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) return ipAddress(4, bytes);
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) return ipAddress(6, bytes);
  badText("IP address", text);
}

// "aa:bb:cc:dd:ee:ff", or "" for none.
inline MacAddress mac(std::string_view text) {
  if (text.empty()) return {};
  MacAddress out{true, {}};
  unsigned parts[6];
  char end = 0;
  if (text.size() != 17 ||
      std::sscanf(std::string(text).c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1],
                  &parts[2], &parts[3], &parts[4], &parts[5], &end) != 6) {
    badText("MAC address", text);
  }
  for (int i = 0; i < 6; ++i) out.bytes[i] = static_cast<std::uint8_t>(parts[i]);
  return out;
}

inline TransportProtocol protocol(std::string_view name) {
  const std::optional<TransportProtocol> named = protocolNamed(name);
  if (!named) badText("protocol name", name);
  return *named;
}

}  // namespace hostloom::testing
