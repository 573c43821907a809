#include "names/name_reader.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "dns_builder.hpp"
#include "frame_builder.hpp"

namespace hostloom::names::testing {
namespace {

using decode::testing::FrameBuilder;

constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kTcp = 6;
constexpr decode::LinkType kEthernet = 1;

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for the callers that share it.
const std::vector<std::uint8_t>& mailAnswer() {
  static const auto bytes = DnsBuilder()
                                .header(kResponse, 1, 1)
                                .question("mail.example.org")
                                .a("mail.example.org", "203.0.113.7")
                                .bytes();
  return bytes;
}

const std::vector<std::uint8_t>& printerAnswer() {
  static const auto bytes = DnsBuilder()
                                .header(kResponse, 1, 1)
                                .question("printer.example.org")
                                .a("printer.example.org", "203.0.113.9")
                                .bytes();
  return bytes;
}

// Returns the frame it was given, not a copy, so that build() can follow in the same expression.
FrameBuilder& append(FrameBuilder& frame, const std::vector<std::uint8_t>& payload) {
  for (const std::uint8_t b : payload) frame.u8(b);
  return frame;
}

std::vector<std::byte> udpFrame(std::uint16_t srcPort, std::uint16_t dstPort,
                                const std::vector<std::uint8_t>& payload) {
  FrameBuilder frame;
  frame.ethernet(0x0800).ipv4(kUdp, "192.0.2.53", "192.0.2.10").udp(srcPort, dstPort);
  return append(frame, payload).build();
}

std::vector<std::byte> ipv6UdpFrame(std::uint16_t srcPort, std::uint16_t dstPort,
                                    const std::vector<std::uint8_t>& payload) {
  FrameBuilder frame;
  frame.ethernet(0x86DD).ipv6(kUdp, "fe80::1", "ff02::fb").udp(srcPort, dstPort);
  return append(frame, payload).build();
}

// DNS over TCP puts a two-byte length before the message. Passing it apart from the message lets a
// case announce fewer bytes than it sends.
std::vector<std::byte> tcpFrame(std::uint16_t srcPort, std::uint16_t dstPort,
                                const std::vector<std::uint8_t>& message, std::size_t prefix) {
  FrameBuilder frame;
  frame.ethernet(0x0800).ipv4(kTcp, "192.0.2.53", "192.0.2.10").tcp(srcPort, dstPort);
  frame.be16(static_cast<std::uint16_t>(prefix));
  return append(frame, message).build();
}

// One TCP segment carrying `messages`, each behind its two-byte length.
std::vector<std::byte> tcpSegment(const std::vector<std::vector<std::uint8_t>>& messages) {
  FrameBuilder frame;
  frame.ethernet(0x0800).ipv4(kTcp, "192.0.2.53", "192.0.2.10").tcp(53, 40000);
  for (const auto& message : messages) {
    frame.be16(static_cast<std::uint16_t>(message.size()));
    append(frame, message);
  }
  return frame.build();
}

Learned observe(const std::vector<std::byte>& frame) {
  RecordingSink sink;
  readNames(decode::decode(frame, kEthernet), frame, sink);
  return sink.learned;
}

// What mailAnswer() teaches when it is read as DNS.
const Learned kMail{{"203.0.113.7", "mail.example.org"}};

struct FrameCase {
  std::string label;
  std::vector<std::byte> frame;
  Learned expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<FrameCase> frameCases() {
  return {
      {"DnsFromServer", udpFrame(53, 40000, mailAnswer()), kMail},
      {"DnsToPort53", udpFrame(40000, 53, mailAnswer()), kMail},
      {"MulticastDns", ipv6UdpFrame(5353, 5353, mailAnswer()), kMail},
      {"Llmnr", udpFrame(5355, 40000, mailAnswer()), kMail},
      {"OtherPortIsNotRead", udpFrame(5300, 40000, mailAnswer()), {}},
      {"DnsOverTcp", tcpFrame(53, 40000, mailAnswer(), mailAnswer().size()), kMail},
      {"TcpLengthPrefixCutsTheMessage", tcpFrame(53, 40000, mailAnswer(), 30), {}},
      {"EveryDnsMessageOfATcpSegment",
       tcpSegment({mailAnswer(), printerAnswer()}),
       {{"203.0.113.7", "mail.example.org"}, {"203.0.113.9", "printer.example.org"}}},
      {"ATcpSegmentsLastMessageCutByTheCapture",
       [] {
         auto frame = tcpSegment({mailAnswer(), printerAnswer()});
         frame.resize(frame.size() - 4);
         return frame;
       }(),
       kMail},
      {"DhcpRequestWithClientAddress",
       udpFrame(68, 67, dhcpMessage(1, "192.0.2.77", {53, 1, 3, 12, 4, 'd', 'e', 's', 'k'})),
       {{"192.0.2.77", "desk"}}},
      {"DhcpDiscoverWithRequestedAddress",
       udpFrame(68, 67,
                dhcpMessage(1, "0.0.0.0",
                            {53, 1, 1, 50, 4, 192, 0, 2, 78, 0, 12, 5, 'l', 'a', 'p', 0, 1})),
       {{"192.0.2.78", "lap"}}},
      {"DhcpWithoutAddress",
       udpFrame(68, 67, dhcpMessage(1, "0.0.0.0", {12, 4, 'd', 'e', 's', 'k'})),
       {}},
      {"DhcpDecline",
       udpFrame(68, 67, dhcpMessage(1, "0.0.0.0", {53, 1, 4, 50, 4, 192, 0, 2, 9, 12, 1, 'x'})),
       {}},
      {"DhcpServerReply",
       udpFrame(67, 68, dhcpMessage(2, "192.0.2.77", {12, 4, 'd', 'e', 's', 'k'})),
       {}},
      {"DhcpOptionLengthPastTheEnd",
       udpFrame(68, 67, dhcpMessage(1, "192.0.2.77", {12, 40, 'd', 'e', 's', 'k'})),
       {}},
      {"DhcpNameControlBytesEscaped",
       udpFrame(68, 67, dhcpMessage(1, "192.0.2.77", {12, 3, 'a', '\n', '\\'})),
       {{"192.0.2.77", "a\\010\\092"}}},
  };
}

class FramesCarryingNames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramesCarryingNames, LearnsExactlyTheExpectedPairs) {
  EXPECT_EQ(observe(GetParam().frame), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, FramesCarryingNames, ::testing::ValuesIn(frameCases()),
                         [](const auto& info) { return info.param.label; });

// The decoder's payload bounds are what the reader trusts: a UDP payload
// ends where the IP header says the datagram ends, not at link padding.
TEST(PayloadBounds, IpLengthCutsOffTrailingPadding) {
  auto frame = udpFrame(53, 40000, mailAnswer());
  // Decoded before the frame grows, to have the bounds without padding for comparison.
  const decode::DecodedPacket clean = decode::decode(frame, kEthernet);
  // The padding is nonzero and, read as DNS, each 0xC0 would begin a compression pointer.
  frame.resize(frame.size() + 20, std::byte{0xC0});
  const decode::DecodedPacket padded = decode::decode(frame, kEthernet);
  EXPECT_EQ(padded.payloadOffset, clean.payloadOffset);
  // The padded frame is 20 bytes longer, yet the payload must keep exactly the answer's length.
  EXPECT_EQ(padded.payloadLength, mailAnswer().size());
  EXPECT_EQ(observe(frame), kMail);
}

}  // namespace
}  // namespace hostloom::names::testing
