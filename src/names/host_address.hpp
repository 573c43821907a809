#pragma once
// An IPv4 or IPv6 address in binary, as a key of the name table: the same
// value a packet record carries, so names and nodes meet on one form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/net_address.hpp"

namespace hostloom::names {

using HostAddress = IpAddress;

inline HostAddress ipv4Address(const std::uint8_t* four) noexcept {
  HostAddress address{4, {}};
  std::memcpy(address.bytes.data(), four, 4);
  return address;
}

}  // namespace hostloom::names
