#pragma once
// Network and hardware addresses in binary, as a packet record carries them
// and the graph keys its nodes on them.
#include <array>
#include <cstdint>
#include <cstring>

namespace hostloom {

// An IPv4 or IPv6 address in its one binary form: two addresses are equal
// exactly when their texts are (see ipAddress).
struct IpAddress {
  std::uint8_t version = 0;              // 0: none; 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4 bytes, the rest zero

  // Two word compares: node lookups compare a key per packet.
  friend bool operator==(const IpAddress& a, const IpAddress& b) noexcept {
    std::uint64_t words[4];
    std::memcpy(&words[0], a.bytes.data(), 16);
    std::memcpy(&words[2], b.bytes.data(), 16);
    return ((words[0] ^ words[2]) | (words[1] ^ words[3])) == 0 && a.version == b.version;
  }
};

// Sets `out` to the address as a decoder reads it (IPv4 in the first 4
// bytes of `bytes`). An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is written
// as a.b.c.d and names the same host, so it becomes that IPv4 address; bytes
// an IPv4 address does not use are zeroed. Written in place, field by field:
// a whole value built on the stack and copied out would be read back before
// its narrow stores land, which stalls the packet path.
inline void assignIpAddress(IpAddress& out, std::uint8_t version,
                            const std::array<std::uint8_t, 16>& bytes) noexcept {
  std::uint64_t head = 0;
  std::uint32_t middle = 0;
  std::memcpy(&head, bytes.data(), sizeof head);
  std::memcpy(&middle, bytes.data() + 8, sizeof middle);
  constexpr std::array<std::uint8_t, 4> kMappedMiddle{0, 0, 0xFF, 0xFF};  // bytes 8..11
  std::uint32_t mappedMiddle = 0;
  std::memcpy(&mappedMiddle, kMappedMiddle.data(), sizeof mappedMiddle);
  const bool mapped = version == 6 && head == 0 && middle == mappedMiddle;
  if (version == 6 && !mapped) {
    out.version = 6;
    out.bytes = bytes;
    return;
  }
  out.version = version == 4 || mapped ? 4 : 0;
  out.bytes = {};
  if (out.version == 4) std::memcpy(out.bytes.data(), bytes.data() + (mapped ? 12 : 0), 4);
}

inline IpAddress ipAddress(std::uint8_t version, const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  assignIpAddress(address, version, bytes);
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
