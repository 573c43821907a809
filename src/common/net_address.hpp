#pragma once
// Network and hardware addresses in binary, as a packet record carries them
// and the graph keys its nodes on them.
#include <algorithm>
#include <array>
#include <cstdint>

namespace hostloom {

// An IPv4 or IPv6 address in its one binary form: two addresses are equal
// exactly when their texts are (see ipAddress).
struct IpAddress {
  std::uint8_t version = 0;              // 0: none; 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4 bytes, the rest zero

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The address as a decoder reads it (IPv4 in the first 4 bytes of `bytes`).
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is written as a.b.c.d and
// names the same host, so it becomes that IPv4 address; bytes an IPv4
// address does not use are zeroed.
inline IpAddress ipAddress(std::uint8_t version, const std::array<std::uint8_t, 16>& bytes) {
  constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  IpAddress address;
  if (version == 6 && !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    address.version = 6;
    address.bytes = bytes;
  } else if (version == 6 || version == 4) {
    const std::size_t first = version == 6 ? kMappedPrefix.size() : 0;
    address.version = 4;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first), 4, address.bytes.begin());
  }
  return address;
}

// A hardware address, or none (a frame without an Ethernet layer).
struct MacAddress {
  bool known = false;
  std::array<std::uint8_t, 6> bytes{};  // all zero when not known

  friend bool operator==(const MacAddress&, const MacAddress&) = default;
};

inline MacAddress macAddress(const std::array<std::uint8_t, 6>& bytes) {
  return MacAddress{true, bytes};
}

}  // namespace hostloom
