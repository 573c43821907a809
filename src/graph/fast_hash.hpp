#pragma once
// Hashes for the graph's hot tables. All mix every input bit into the high
// and low bits (a 64x64->128 multiply folded, as in wyhash), so addresses of
// one subnet and neighbouring node slots spread over a power-of-two table;
// libstdc++'s std::hash of an integer is the identity and would not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ip_address_hash.hpp"
#include "common/net_address.hpp"
#include "common/transport_protocol.hpp"

namespace hostloom::graph::detail {

using hostloom::foldedMultiply;
inline constexpr std::uint64_t kSeed0 = kHashSeed0;
inline constexpr std::uint64_t kSeed1 = kHashSeed1;
inline constexpr std::uint64_t kSeed2 = kHashSeed2;

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Address texts are 7 to 39 bytes; most take the single 9..16-byte step.
inline std::uint64_t hashText(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t seed = kSeed0 ^ n;
  while (n > 16) {
    seed = foldedMultiply(load64(p) ^ kSeed1, load64(p + 8) ^ seed);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n > 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p) << 32 | load32(p + n - 4);
  } else if (n > 0) {
    a = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
        static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  return foldedMultiply(a ^ kSeed1, b ^ seed ^ kSeed2);
}

// Heterogeneous: std::string keys are found by std::string_view, so a packet
// never builds a temporary string to look its addresses up.
struct AddressHash {
  using is_transparent = void;
  using is_avalanching = void;  // tells boost::unordered not to re-mix
  std::size_t operator()(std::string_view text) const noexcept { return hashText(text); }
  std::size_t operator()(const std::string& text) const noexcept { return hashText(text); }
};

// Equality of short texts without a call into memcmp: two overlapping word
// loads cover 8 to 16 bytes (every IPv4 text of 8 or more characters).
inline bool sameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) {
    return ((load64(p) ^ load64(q)) | (load64(p + n - 8) ^ load64(q + n - 8))) == 0;
  }
  if (n >= 4 && n < 8) {
    return ((load32(p) ^ load32(q)) | (load32(p + n - 4) ^ load32(q + n - 4))) == 0;
  }
  if (n < 4) {  // protocol names such as "TCP"
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != q[i]) return false;
    }
    return true;
  }
  return std::memcmp(p, q, n) == 0;
}

struct AddressEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return sameText(a, b); }
};

// A node's key: the common address hash.
using hostloom::IpAddressHash;

// An edge as the table knows it: both node slots, the protocol and the
// destination port. Its text key is formed only when it is removed.
struct EdgeSlotKey {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::uint16_t dstPort = 0;
  TransportProtocol protocol = TransportProtocol::TCP;
  bool operator==(const EdgeSlotKey&) const = default;
};

struct EdgeSlotKeyHash {
  using is_avalanching = void;
  std::size_t operator()(const EdgeSlotKey& key) const noexcept {
    std::uint64_t ends = static_cast<std::uint64_t>(key.source) << 32 | key.target;
    std::uint64_t rest = static_cast<std::uint64_t>(key.protocol) << 16 | key.dstPort;
    return foldedMultiply(ends ^ kSeed1, rest ^ kSeed2);
  }
};

}  // namespace hostloom::graph::detail
