#pragma once
// The one hash of an address for every table keyed by one: the graph's
// nodes and the name table. std::hash of an integer is the identity, and
// addresses of one subnet differ in a few low bytes: the two halves and the
// version are folded through a 64x64->128 multiply (as in wyhash), so every
// input bit reaches the high and the low bits of a power-of-two table's index.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/net_address.hpp"

namespace hostloom {

inline std::uint64_t foldedMultiply(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline constexpr std::uint64_t kHashSeed0 = 0xa0761d6478bd642full;
inline constexpr std::uint64_t kHashSeed1 = 0xe7037ed1a0b428dbull;
inline constexpr std::uint64_t kHashSeed2 = 0x8ebc6af09c88c6e3ull;

struct IpAddressHash {
  using is_avalanching = void;
  std::size_t operator()(const IpAddress& address) const noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, address.bytes.data(), sizeof low);
    std::memcpy(&high, address.bytes.data() + sizeof low, sizeof high);
    return foldedMultiply(low ^ kHashSeed1, high ^ kHashSeed2 ^ address.version);
  }
};

}  // namespace hostloom
