#pragma once
// The hash of the flow tables (exporters, the exporter's flows, the edges'
// exporters): every bit of an address and of the small fields beside it
// reaches the result, so addresses of one subnet spread over the buckets
// (libstdc++ hashes an integer to itself).
#include <cstdint>
#include <cstring>

#include "common/net_address.hpp"

namespace hostloom::flows {

inline std::uint64_t mixHash(std::uint64_t h, std::uint64_t v) noexcept {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

inline std::uint64_t mixHash(std::uint64_t h, const IpAddress& a) noexcept {
  std::uint64_t words[2];
  std::memcpy(words, a.bytes.data(), sizeof words);
  return mixHash(mixHash(h, words[0]), words[1] ^ a.version);
}

}  // namespace hostloom::flows
