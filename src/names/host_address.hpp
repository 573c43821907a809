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

// std::hash of an integer is the identity; addresses of one subnet differ
// in a few low bytes, so every bit is folded into the whole word.
struct HostAddressHash {
  std::size_t operator()(const HostAddress& address) const noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, address.bytes.data(), 8);
    std::memcpy(&high, address.bytes.data() + 8, 8);
    const auto product = static_cast<unsigned __int128>(low ^ 0xa0761d6478bd642full) *
                         (high ^ 0xe7037ed1a0b428dbull ^ address.version);
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                    static_cast<std::uint64_t>(product >> 64));
  }
};

}  // namespace hostloom::names
