// Tests of the address texts (address_text.hpp) and the transport names
// (decoder.hpp).
#include "common/address_text.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "decode/decoded_packet.hpp"
#include "decode/decoder.hpp"

namespace hostloom::decode {
namespace {

// Tries IPv4 first, then IPv6, and leaves the version as constructed when neither parses, which
// callers assert against. The text is copied into a string because inet_pton needs a terminated
// one and a string_view does not promise that.
DecodedPacket packetWithSource(std::string_view text) {
  DecodedPacket packet;
  const std::string address(text);
  if (inet_pton(AF_INET, address.c_str(), packet.srcIp.data()) == 1) {
    packet.ipVersion = 4;
  } else if (inet_pton(AF_INET6, address.c_str(), packet.srcIp.data()) == 1) {
    packet.ipVersion = 6;
  }
  return packet;
}

// Writes into a buffer larger than needed, and checks that nothing past the
// returned length was touched.
std::string formatSource(const DecodedPacket& packet) {
  constexpr char kUntouched = '#';
  // Eight spare bytes follow the longest text allowed, so a small overrun lands on a '#' instead
  // of outside the buffer. For "::" the length is 2 and everything from index 2 on must still be
  // '#', which also rules out a terminating zero.
  std::string buffer(kMaxIpText + 8, kUntouched);
  const std::size_t length = formatIp(packet.ipVersion, packet.srcIp, buffer.data());
  EXPECT_LE(length, kMaxIpText);
  EXPECT_EQ(buffer.find_first_not_of(kUntouched, length), std::string::npos);
  return buffer.substr(0, length);
}

// `input` is what inet_pton parses and `text` what the formatter must write; the two are equal
// where the input is already canonical.
struct AddressCase {
  std::string_view input;
  std::string_view text;
};

class AddressText : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressText, IsWrittenInCanonicalForm) {
  const auto& [input, text] = GetParam();
  const DecodedPacket packet = packetWithSource(input);
  // Stops on a mistyped table row, which would otherwise reach the formatter without an IP version
  // and fail with a misleading text.
  ASSERT_NE(packet.ipVersion, 0) << input;
  EXPECT_EQ(formatSource(packet), text) << input;
}

// The rows mix octets of one, two and three digits and put zeros at the start, inside and at the
// end of a number, where a digit is most easily lost.
INSTANTIATE_TEST_SUITE_P(Ipv4, AddressText,
                         ::testing::Values(AddressCase{"192.0.2.10", "192.0.2.10"},
                                           AddressCase{"0.0.0.0", "0.0.0.0"},
                                           AddressCase{"255.255.255.255", "255.255.255.255"},
                                           AddressCase{"10.0.100.1", "10.0.100.1"},
                                           AddressCase{"1.20.100.200", "1.20.100.200"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, AddressText,
    ::testing::Values(
        AddressCase{"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},  // leading zeros
        AddressCase{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
        AddressCase{"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},   // longest run wins
        AddressCase{"1:0:0:2:0:0:0:3", "1:0:0:2::3"}, AddressCase{"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
        AddressCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // single zero group
        AddressCase{"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
        AddressCase{"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"}, AddressCase{"::", "::"},
        AddressCase{"::1", "::1"}, AddressCase{"1::", "1::"},
        AddressCase{"2001:DB8::ABCD", "2001:db8::abcd"},  // lower case
        AddressCase{"fe80::200:5eff:fe00:5301", "fe80::200:5eff:fe00:5301"},
        AddressCase{"::102:304", "::102:304"},  // IPv4-compatible stays hexadecimal
        AddressCase{"64:ff9b::c000:201", "64:ff9b::c000:201"},
        AddressCase{"::ffff:192.0.2.1", "192.0.2.1"},  // IPv4-mapped is the IPv4 host
        AddressCase{"::ffff:0.0.0.0", "0.0.0.0"},
        AddressCase{"::ffff:1:192.0.2.1", "::ffff:1:c000:201"},
        AddressCase{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}));

// The octets not under test keep their distinct values 1 to 4, so a swapped or overwritten
// position shows: value 7 in position 2 must give 1.2.7.4.
TEST(FormatIp, WritesEveryOctetValueInEveryPosition) {
  for (int value = 0; value < 256; ++value) {
    for (int position = 0; position < 4; ++position) {
      std::array<std::uint8_t, 4> octets{1, 2, 3, 4};
      octets[position] = static_cast<std::uint8_t>(value);
      // The expected text is built with std::to_string, so it does not depend on the formatter
      // being tested.
      std::string expected;
      for (int i = 0; i < 4; ++i) {
        if (i != 0) expected += '.';
        expected += std::to_string(octets[i]);
      }
      DecodedPacket packet;
      packet.ipVersion = 4;
      std::copy(octets.begin(), octets.end(), packet.srcIp.begin());
      EXPECT_EQ(formatSource(packet), expected);
    }
  }
}

// The first row pairs f with f000, so leading zeros must go while zeros after a digit stay. The
// last three rows have two zero runs of equal length, and only the first of them may be shortened.
TEST(FormatIp, WritesIpv6GroupsOfEveryDigitCount) {
  const AddressCase cases[] = {
      {"1:10:100:1000:f:f0:f00:f000", "1:10:100:1000:f:f0:f00:f000"},
      {"fff:ff:f:0:abc:ab:a:1", "fff:ff:f:0:abc:ab:a:1"},
      {"8000::8", "8000::8"},
      {"0:0:1:2:3:4:0:0", "::1:2:3:4:0:0"},
      {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},
      {"1:0:0:0:2:0:0:0", "1::2:0:0:0"},
  };
  for (const auto& [input, text] : cases) {
    const DecodedPacket packet = packetWithSource(input);
    ASSERT_EQ(packet.ipVersion, 6) << input;
    EXPECT_EQ(formatSource(packet), text) << input;
  }
}

// Both addresses are written into the same buffer. That works because each comparison is finished
// before the next call overwrites the text, and the returned length alone marks where the text
// ends.
TEST(FormatIp, WritesEitherAddressOfAPacket) {
  DecodedPacket packet = packetWithSource("192.0.2.10");
  packet.dstIp = {198, 51, 100, 7};
  char text[kMaxIpText];
  EXPECT_EQ(std::string_view(text, formatIp(packet.ipVersion, packet.srcIp, text)), "192.0.2.10");
  EXPECT_EQ(std::string_view(text, formatIp(packet.ipVersion, packet.dstIp, text)), "198.51.100.7");
}

// A packet without an IP version gives length 0, and the helper also checks that the whole buffer
// is still untouched.
TEST(FormatIp, NoNetworkLayerWritesNothing) {
  EXPECT_EQ(formatSource(DecodedPacket{}), "");
}

// Each byte takes two digits even when it is small, unlike an IPv6 group: 0x00 gives "00", so the
// text is 17 characters long for each address here.
TEST(FormatMac, WritesLowerCaseHexPairsJoinedByColons) {
  char text[kMacText];
  const std::array<std::uint8_t, 6> mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(std::string_view(text, formatMac(mac, text)), "00:1a:2b:3c:4d:5e");
  const std::array<std::uint8_t, 6> broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(std::string_view(text, formatMac(broadcast, text)), "ff:ff:ff:ff:ff:ff");
  const std::array<std::uint8_t, 6> zero{};
  EXPECT_EQ(std::string_view(text, formatMac(zero, text)), "00:00:00:00:00:00");
}

// The absence of a transport has an empty name rather than a word of its own, so code that prints
// the name shows nothing for it.
TEST(TransportName, NamesEachKind) {
  EXPECT_EQ(transportName(Transport::TCP), "TCP");
  EXPECT_EQ(transportName(Transport::UDP), "UDP");
  EXPECT_EQ(transportName(Transport::SCTP), "SCTP");
  EXPECT_EQ(transportName(Transport::UDPLite), "UDPLite");
  EXPECT_EQ(transportName(Transport::RUDP), "RUDP");
  EXPECT_EQ(transportName(Transport::None), "");
}

}  // namespace
}  // namespace hostloom::decode
