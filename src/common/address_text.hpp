#pragma once
// Text forms of addresses, written into caller buffers so the per-packet
// path allocates nothing; the allocating forms are for where a text is kept
// (a node's name, a printed record).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/net_address.hpp"

namespace hostloom {

// Longest texts the formatters below write.
inline constexpr std::size_t kMaxIpText = 39;  // full IPv6 form
inline constexpr std::size_t kMacText = 17;    // 00:1a:2b:3c:4d:5e

// Writes the text of `address` (IPv4 in the first 4 bytes) into `out` (room
// for kMaxIpText characters, no terminating NUL) and returns its length:
// dotted decimal for IPv4; RFC 5952 for IPv6, with ::ffff:a.b.c.d written as
// a.b.c.d; 0 for any other `ipVersion` (no network layer).
std::size_t formatIp(std::uint8_t ipVersion, const std::array<std::uint8_t, 16>& address,
                     char* out) noexcept;
std::size_t formatIp(const IpAddress& address, char* out) noexcept;

// Lower-case hex pairs joined by ':', kMacText characters, no NUL.
std::size_t formatMac(const std::array<std::uint8_t, 6>& mac, char* out) noexcept;

// The same texts as strings; a MAC that is not known is the empty text.
std::string ipText(const IpAddress& address);
std::string macText(const MacAddress& mac);

}  // namespace hostloom
