// inet_ntop is not used: its IPv6 text differs from RFC 5952 for some
// addresses (it writes ::102:304 as ::1.2.3.4).
#include "common/address_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace hostloom {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Decimal text of every byte value: up to three digits, then the length in
// the fourth byte, so one 4-byte store writes a whole octet.
struct OctetText {
  char bytes[4];
};

constexpr std::array<OctetText, 256> makeOctetTexts() {
  std::array<OctetText, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    OctetText& entry = table[value];
    unsigned length = 0;
    if (value >= 100) entry.bytes[length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) entry.bytes[length++] = static_cast<char>('0' + value / 10 % 10);
    entry.bytes[length++] = static_cast<char>('0' + value % 10);
    entry.bytes[3] = static_cast<char>(length);
  }
  return table;
}

constexpr std::array<OctetText, 256> kOctetTexts = makeOctetTexts();

// Lower-case hex pair of every byte value.
constexpr std::array<std::array<char, 2>, 256> makeHexPairs() {
  std::array<std::array<char, 2>, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    table[value] = {kHexDigits[value >> 4], kHexDigits[value & 0xF]};
  }
  return table;
}

constexpr std::array<std::array<char, 2>, 256> kHexPairs = makeHexPairs();

// The octet texts as numbers whose bytes, lowest first, are the digits:
// stored as they are, they read as the text on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
constexpr std::array<std::uint32_t, 256> makeOctetWords() {
  std::array<std::uint32_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    const OctetText& text = kOctetTexts[value];
    std::uint32_t word = 0;
    for (unsigned i = 0; i < static_cast<unsigned char>(text.bytes[3]); ++i) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(text.bytes[i])) << (8 * i);
    }
    table[value] = word;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kOctetWords = makeOctetWords();

// "a.b" of two octets in the low bytes of a word (lowest byte first), and
// its length, 3 to 7.
struct OctetPair {
  std::uint64_t text;
  unsigned length;
};

OctetPair joinOctets(std::uint8_t first, std::uint8_t second) noexcept {
  const unsigned firstLength = static_cast<unsigned char>(kOctetTexts[first].bytes[3]);
  const unsigned secondLength = static_cast<unsigned char>(kOctetTexts[second].bytes[3]);
  const std::uint64_t text = kOctetWords[first] | std::uint64_t{'.'} << (8 * firstLength) |
                             std::uint64_t{kOctetWords[second]} << (8 * (firstLength + 1));
  return {text, firstLength + 1 + secondLength};
}

// Assembles "a.b.c.d" in two registers and writes it with two word stores
// that end exactly at its end. Forming it in memory and copying it out would
// load words spanning several smaller stores, which the processor cannot
// forward from and waits on (a third of formatIp's time, measured).
std::size_t writeIpv4(const std::uint8_t* bytes, char* out) noexcept {
  const OctetPair high = joinOctets(bytes[0], bytes[1]);
  const OctetPair low = joinOctets(bytes[2], bytes[3]);
  const std::uint64_t head = high.text | std::uint64_t{'.'} << (8 * high.length);
  const unsigned headLength = high.length + 1;      // 4 to 8
  const unsigned length = headLength + low.length;  // 7 to 15
  if (length >= 8) {
    // The last 8 characters: all of `low`, after the end of `head`.
    const std::uint64_t tail =
        low.text << (8 * (8 - low.length)) | head >> (8 * (headLength + low.length - 8));
    std::memcpy(out, &head, 8);
    std::memcpy(out + length - 8, &tail, 8);
  } else {  // "1.2.3.4": every octet one digit
    const auto first = static_cast<std::uint32_t>(head);
    const auto last = static_cast<std::uint32_t>(low.text << 8 | head >> 24);
    std::memcpy(out, &first, 4);
    std::memcpy(out + 3, &last, 4);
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

std::size_t formatIp(std::uint8_t ipVersion, const std::array<std::uint8_t, 16>& address,
                     char* out) noexcept {
  switch (ipVersion) {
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

std::size_t formatIp(const IpAddress& address, char* out) noexcept {
  return formatIp(address.version, address.bytes, out);
}

std::size_t formatMac(const std::array<std::uint8_t, 6>& mac, char* out) noexcept {
  for (std::size_t i = 0; i < mac.size(); ++i) {
    std::memcpy(out + 3 * i, kHexPairs[mac[i]].data(), 2);
    if (i != 0) out[3 * i - 1] = ':';
  }
  return kMacText;
}

}  // namespace hostloom

namespace hostloom {

std::string ipText(const IpAddress& address) {
  char text[kMaxIpText];
  return std::string(text, formatIp(address, text));
}

std::string macText(const MacAddress& mac) {
  if (!mac.known) return {};
  char text[kMacText];
  return std::string(text, formatMac(mac.bytes, text));
}

}  // namespace hostloom
