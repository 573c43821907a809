// Text forms of the decoded addresses and transport kinds, written into
// caller buffers so the per-packet path allocates nothing. inet_ntop is not
// used: its IPv6 text differs from RFC 5952 for some addresses (it writes
// ::102:304 as ::1.2.3.4).
#include <algorithm>
#include <array>
#include <cstdint>

#include "decode/decoded_packet.hpp"

namespace hostloom::decode {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::size_t writeDecimalByte(std::uint8_t value, char* out) noexcept {
  std::size_t length = 0;
  if (value >= 100) out[length++] = static_cast<char>('0' + value / 100);
  if (value >= 10) out[length++] = static_cast<char>('0' + value / 10 % 10);
  out[length++] = static_cast<char>('0' + value % 10);
  return length;
}

std::size_t writeIpv4(const std::uint8_t* bytes, char* out) noexcept {
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) out[length++] = '.';
    length += writeDecimalByte(bytes[i], out + length);
  }
  return length;
}

std::size_t writeHexGroup(std::uint16_t group, char* out) noexcept {
  std::size_t length = 0;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> shift) & 0xF;
    started = started || digit != 0 || shift == 0;
    if (started) out[length++] = kHexDigits[digit];
  }
  return length;
}

struct ZeroRun {
  int start = -1;
  int length = 0;
};

// The longest run of two or more zero groups, the first of equal ones.
ZeroRun longestZeroRun(const std::array<std::uint16_t, 8>& groups) noexcept {
  ZeroRun best;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i >= 2 && end - i > best.length) best = {i, end - i};
    i = end;
  }
  return best;
}

std::size_t writeIpv6(const std::array<std::uint8_t, 16>& bytes, char* out) noexcept {
  std::array<std::uint16_t, 8> groups{};
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  const ZeroRun run = longestZeroRun(groups);
  std::size_t length = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == run.start) {
      out[length++] = ':';
      out[length++] = ':';
      i += run.length - 1;
      continue;
    }
    if (i != 0 && i != run.start + run.length) out[length++] = ':';
    length += writeHexGroup(groups[i], out + length);
  }
  return length;
}

bool isIpv4Mapped(const std::array<std::uint8_t, 16>& bytes) noexcept {
  constexpr std::array<std::uint8_t, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(kPrefix.begin(), kPrefix.end(), bytes.begin());
}

}  // namespace

std::string_view transportName(Transport transport) noexcept {
  switch (transport) {
    case Transport::TCP:
      return "TCP";
    case Transport::UDP:
      return "UDP";
    case Transport::SCTP:
      return "SCTP";
    case Transport::UDPLite:
      return "UDPLite";
    case Transport::RUDP:
      return "RUDP";
    case Transport::None:
      break;
  }
  return {};
}

std::size_t formatIp(const DecodedPacket& packet, bool source, char* out) noexcept {
  const std::array<std::uint8_t, 16>& address = source ? packet.srcIp : packet.dstIp;
  switch (packet.ipVersion) {
    case 4:
      return writeIpv4(address.data(), out);
    case 6:
      // A v4-mapped address names the same host as the IPv4 address does.
      if (isIpv4Mapped(address)) return writeIpv4(address.data() + 12, out);
      return writeIpv6(address, out);
    default:
      return 0;
  }
}

std::size_t formatMac(const std::array<std::uint8_t, 6>& mac, char* out) noexcept {
  std::size_t length = 0;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0) out[length++] = ':';
    out[length++] = kHexDigits[mac[i] >> 4];
    out[length++] = kHexDigits[mac[i] & 0xF];
  }
  return length;
}

}  // namespace hostloom::decode
