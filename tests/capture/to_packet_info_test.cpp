#include "capture/to_packet_info.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address_text.hpp"
#include "decode/decoder.hpp"
#include "packet_record.hpp"

namespace hostloom::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Protocol numbers as they stand in the IPv4 protocol field and the IPv6 next header field.
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kIcmp = 1;
constexpr std::uint8_t kSctp = 132;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes the high byte first, as network headers need: 0x0800 becomes 08 00.
Bytes be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The destination comes first on the wire, so the address ending in 5f is the record's DstMAC and
// the one ending in 5e its SrcMAC.
Bytes ethernet(std::uint16_t etherType) {
  return Bytes{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f,  // destination
               0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}  // source
         + be16(etherType);
}

// 0x45 means version 4 and a header of five 32-bit words, 20 bytes. The total length includes that
// header, so an 8-byte UDP payload gives 28. `fragment` fills the field for flags and offset, and
// the checksum is left at zero.
Bytes ipv4(std::uint8_t protocol, const Bytes& payload, std::uint16_t fragment = 0) {
  return Bytes{0x45, 0x00} + be16(static_cast<std::uint16_t>(20 + payload.size())) +
         Bytes{0x00, 0x01} + be16(fragment) + Bytes{64, protocol, 0x00, 0x00} +
         Bytes{192, 0, 2, 10} + Bytes{198, 51, 100, 7} + payload;
}

// Unlike in IPv4, the length field counts the payload without the 40-byte header. The destination
// is fixed at 2001:db8::2.
Bytes ipv6(std::uint8_t nextHeader, const Bytes& source, const Bytes& payload) {
  return Bytes{0x60, 0, 0, 0} + be16(static_cast<std::uint16_t>(payload.size())) +
         Bytes{nextHeader, 64} + source +
         Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02} + payload;
}

// A complete 20-byte header: 0x50 gives a length of five words without options, and 0x02 sets the
// SYN flag.
Bytes tcp(std::uint16_t from, std::uint16_t to) {
  return be16(from) + be16(to) + Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02, 0xff, 0xff, 0, 0, 0, 0};
}
Bytes udp(std::uint16_t from, std::uint16_t to) {
  return be16(from) + be16(to) + Bytes{0, 8, 0, 0};
}
// The header does contain ports 5000 and 5001, yet the case that uses it expects 0 for both, since
// ports are filled in for TCP and UDP but not for SCTP.
Bytes sctp() {
  return be16(5000) + be16(5001) + Bytes(8, 0);
}

// Has two runs of two zero groups. The text form shortens the first run alone, which gives
// 2001:db8::1:0:0:1.
const Bytes kIpv6Source = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
const Bytes kMappedSource = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
// The null link type starts with the address family in the sender's byte
// order; 2 is AF_INET everywhere.
const Bytes kNullIpv4 = {2, 0, 0, 0};

struct FrameCase {
  const char* name;
  decode::LinkType linkType;
  Bytes frame;
  std::optional<PacketInfo> expected;  // nullopt: the frame yields no record
};

const std::string kSrcMac = "00:1a:2b:3c:4d:5e";
const std::string kDstMac = "00:1a:2b:3c:4d:5f";

PacketInfo expect(std::string_view src, std::string_view dst, std::string_view srcMac,
                  std::string_view dstMac, std::string_view protocol, std::uint16_t srcPort,
                  std::uint16_t dstPort) {
  return testing::PacketRecord(src, dst, protocol, dstPort).srcPort(srcPort).macs(srcMac, dstMac);
}

class ToPacketInfoTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ToPacketInfoTest, SummarisesFramesWithNetworkAndTransportLayers) {
  const FrameCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const std::byte*>(c.frame.data());
  const decode::DecodedPacket packet = decode::decode({bytes, c.frame.size()}, c.linkType);
  // A record that held an earlier packet: every field must be rewritten.
  PacketInfo out = testing::PacketRecord("203.0.113.99", "203.0.113.98", "RUDP", 9)
                       .srcPort(9)
                       .macs("02:00:00:00:00:09", "02:00:00:00:00:08")
                       .count(9)
                       .bytes(9)
                       .tcpFlags(0xFF);
  ASSERT_EQ(toPacketInfo(packet, out), c.expected.has_value());
  if (!c.expected) return;
  EXPECT_EQ(ipText(out.SrcIP), ipText(c.expected->SrcIP));
  EXPECT_EQ(ipText(out.DstIP), ipText(c.expected->DstIP));
  EXPECT_EQ(macText(out.SrcMAC), macText(c.expected->SrcMAC));
  EXPECT_EQ(macText(out.DstMAC), macText(c.expected->DstMAC));
  EXPECT_EQ(protocolName(out.Protocol), protocolName(c.expected->Protocol));
  EXPECT_EQ(out.SrcPort, c.expected->SrcPort);
  EXPECT_EQ(out.DstPort, c.expected->DstPort);
  EXPECT_EQ(out.Count, 1);
  // The IP length is the decoder's (its own tests check it against headers).
  EXPECT_EQ(out.Bytes, packet.ipLength);
  EXPECT_NE(out.Bytes, 0u);
  // The binary form is the one form of each address: equal texts, equal records.
  // Every whole TCP header here is a SYN; a header cut short, and other
  // protocols, carry no flags.
  const bool wholeTcp = out.Protocol == TransportProtocol::TCP && out.DstPort != 0;
  EXPECT_EQ(out.TcpFlags, wholeTcp ? 0x02 : 0);
  PacketInfo expected = *c.expected;
  expected.Bytes = packet.ipLength;
  expected.TcpFlags = out.TcpFlags;
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ToPacketInfoTest,
    ::testing::Values(
        FrameCase{"EthernetTcp", 1, ethernet(0x0800) + ipv4(kTcp, tcp(51000, 443)),
                  expect("192.0.2.10", "198.51.100.7", kSrcMac, kDstMac, "TCP", 51000, 443)},
        FrameCase{"EthernetUdp", 1, ethernet(0x0800) + ipv4(kUdp, udp(5353, 53)),
                  expect("192.0.2.10", "198.51.100.7", kSrcMac, kDstMac, "UDP", 5353, 53)},
        FrameCase{"SctpHasNoPorts", 1, ethernet(0x0800) + ipv4(kSctp, sctp()),
                  expect("192.0.2.10", "198.51.100.7", kSrcMac, kDstMac, "SCTP", 0, 0)},
        FrameCase{"TcpCutShortHasZeroPorts", 1,
                  ethernet(0x0800) + ipv4(kTcp, Bytes{0xc7, 0x38, 0x01}),
                  expect("192.0.2.10", "198.51.100.7", kSrcMac, kDstMac, "TCP", 0, 0)},
        FrameCase{"NullLinkHasNoMacs", 0, kNullIpv4 + ipv4(kUdp, udp(1234, 53)),
                  expect("192.0.2.10", "198.51.100.7", "", "", "UDP", 1234, 53)},
        FrameCase{"RawIp12HasNoMacs", 12, ipv4(kTcp, tcp(40000, 80)),
                  expect("192.0.2.10", "198.51.100.7", "", "", "TCP", 40000, 80)},
        FrameCase{"RawIp101HasNoMacs", 101, ipv4(kUdp, udp(40000, 123)),
                  expect("192.0.2.10", "198.51.100.7", "", "", "UDP", 40000, 123)},
        FrameCase{"Ipv6Rfc5952Text", 1, ethernet(0x86DD) + ipv6(kUdp, kIpv6Source, udp(546, 547)),
                  expect("2001:db8::1:0:0:1", "2001:db8::2", kSrcMac, kDstMac, "UDP", 546, 547)},
        FrameCase{"Ipv4MappedIpv6AsDottedText", 1,
                  ethernet(0x86DD) + ipv6(kTcp, kMappedSource, tcp(1000, 22)),
                  expect("192.0.2.1", "2001:db8::2", kSrcMac, kDstMac, "TCP", 1000, 22)},
        FrameCase{"IcmpGivesNoRecord", 1, ethernet(0x0800) + ipv4(kIcmp, Bytes(8, 0)),
                  std::nullopt},
        FrameCase{"FirstFragmentGivesNoRecord", 1,
                  ethernet(0x0800) + ipv4(kUdp, udp(1, 2), /*more fragments*/ 0x2000),
                  std::nullopt},
        FrameCase{"ArpGivesNoRecord", 1, ethernet(0x0806) + Bytes(28, 0), std::nullopt},
        FrameCase{"UnknownLinkTypeGivesNoRecord", 147, ipv4(kUdp, udp(1, 2)), std::nullopt},
        FrameCase{"EmptyFrameGivesNoRecord", 1, Bytes{}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hostloom::capture
