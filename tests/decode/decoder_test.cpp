#include "decode/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "frame_builder.hpp"
#include "sample_frames.hpp"
#include "seed_format.hpp"

namespace hostloom::decode::testing {

// Kept outside the unnamed namespace, because capture_files_test.cpp declares this function and
// uses the same definition.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{mac " << e.srcMac << " > " << e.dstMac << ", ip " << e.srcIp << " > " << e.dstIp << ", "
      << e.transport << " " << e.srcPort << " > " << e.dstPort << "}";
}
// Prints the name alone; the frame's bytes would bury the message of a failing test.
void PrintTo(const SampleFrame& frame, std::ostream* os) {
  *os << frame.name;
}

namespace {

// Decodes from a heap buffer of exactly the frame's size, so that a read
// past the captured bytes is an AddressSanitizer report.
DecodedPacket decodeExact(std::span<const std::byte> bytes, LinkType linkType) {
  const std::vector<std::byte> exact(bytes.begin(), bytes.end());
  return decode(exact, linkType);
}

// The caller supplies `texts` instead of this function making its own, because the returned
// summary may refer to characters stored there. It has to live until the comparison is done.
Expected decodeToSummary(std::span<const std::byte> bytes, LinkType linkType, SummaryTexts& texts) {
  return summarize(decodeExact(bytes, linkType), texts);
}

// Returns a reference into the table, which must therefore outlive the caller's use of it. Where a
// name occurs twice, the first frame is taken.
const SampleFrame& sampleNamed(std::string_view name) {
  const auto& frames = sampleFrames();
  const auto found = std::find_if(frames.begin(), frames.end(),
                                  [&](const SampleFrame& frame) { return frame.name == name; });
  // A misspelt name in one of the tables below ends the test with this message instead of
  // dereferencing the end iterator.
  if (found == frames.end()) throw std::invalid_argument("no sample frame " + std::string(name));
  return *found;
}

class SampleFrameDecoding : public ::testing::TestWithParam<SampleFrame> {};

// One comparison covers MAC and IP addresses, transport and ports together, so a layer found where
// none is expected fails just as a missing one does.
TEST_P(SampleFrameDecoding, GivesTheExpectedLayers) {
  const SampleFrame& frame = GetParam();
  SummaryTexts texts;
  EXPECT_EQ(decodeToSummary(frame.bytes, frame.linkType, texts), frame.expected);
}

// The frame names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SampleFrameDecoding, ::testing::ValuesIn(sampleFrames()),
                         [](const auto& info) { return info.param.name; });

// A repeated name would clash in the test names and would hide the second frame from
// sampleNamed(). After sorting, equal names stand next to each other, so comparing neighbours is
// enough.
TEST(Decoder, SampleFrameNamesAreUnique) {
  std::vector<std::string> names;
  for (const SampleFrame& frame : sampleFrames()) names.push_back(frame.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Whatever the cut, the answer is consistent: ports only for TCP and UDP,
// a transport layer only inside a network layer.
TEST(Decoder, EveryPrefixOfEverySampleDecodesWithinItsBytes) {
  for (const SampleFrame& frame : sampleFrames()) {
    // Both ends are included: a cut of 0 gives an empty frame and the last one the whole frame, so
    // a sample of 54 bytes is decoded 55 times.
    for (std::size_t cut = 0; cut <= frame.bytes.size(); ++cut) {
      SCOPED_TRACE(frame.name + " cut at " + std::to_string(cut));
      const DecodedPacket packet = decodeExact(std::span(frame.bytes).first(cut), frame.linkType);
      EXPECT_TRUE(packet.ipVersion == 0 || packet.ipVersion == 4 || packet.ipVersion == 6);
      if (packet.transport != Transport::None) {
        EXPECT_NE(packet.ipVersion, 0);
      }
      // Other transports, such as SCTP, may still be reported, but then both ports have to stay 0.
      if (packet.transport != Transport::TCP && packet.transport != Transport::UDP) {
        EXPECT_EQ(packet.srcPort, 0);
        EXPECT_EQ(packet.dstPort, 0);
      }
    }
  }
}

TEST(Decoder, EmptyFrameOfEveryLinkTypeHasNoLayers) {
  // Type 101 reads an IP header from the very first byte, as the nesting test below relies on, so
  // here the decoder has to notice the missing byte before it looks for a version.
  for (LinkType type : {0, 1, 9, 10, 12, 101, 105, 108, 113, 117, 119, 127, 220, -1, 65535}) {
    SCOPED_TRACE(type);
    const DecodedPacket packet = decode({}, type);
    EXPECT_FALSE(packet.hasEthernet);
    EXPECT_EQ(packet.ipVersion, 0);
    EXPECT_EQ(packet.transport, Transport::None);
  }
}

struct Truncation {
  std::string_view frame;  // a sample frame's name
  std::size_t cut;         // captured bytes kept
  Expected expected;
};

void PrintTo(const Truncation& truncation, std::ostream* os) {
  *os << truncation.frame << " cut at " << truncation.cut;
}

// An address of which some bytes are missing reads as all zeros, never as a partly filled address,
// so these stand for "header seen, address not captured".
constexpr std::string_view kNone4 = "0.0.0.0", kNone6 = "::";
constexpr Expected kEth{kSrcMacText, kDstMacText};

// Works on its own copy, so kEth stays as it is and the calls can be nested. Rows for links
// without Ethernet addresses start from {} instead.
constexpr Expected withIp(Expected e, std::string_view src, std::string_view dst) {
  e.srcIp = src;
  e.dstIp = dst;
  return e;
}
// The default ports of 0 are what a transport header gives while its fixed part is incomplete.
constexpr Expected withTransport(Expected e, std::string_view name, std::uint16_t srcPort = 0,
                                 std::uint16_t dstPort = 0) {
  e.transport = name;
  e.srcPort = srcPort;
  e.dstPort = dstPort;
  return e;
}

// Cuts on both sides of every header boundary. A header is there once its
// first byte is, with the fields not captured at 0; a transport header
// shorter than its fixed part gives no ports.
const Truncation kTruncations[] = {
    {"EthernetIpv4Tcp", 0, {}},
    {"EthernetIpv4Tcp", 13, {}},
    {"EthernetIpv4Tcp", 14, kEth},
    {"EthernetIpv4Tcp", 15, withIp(kEth, kNone4, kNone4)},
    {"EthernetIpv4Tcp", 29, withIp(kEth, kNone4, kNone4)},
    {"EthernetIpv4Tcp", 30, withIp(kEth, kA4, kNone4)},
    {"EthernetIpv4Tcp", 33, withIp(kEth, kA4, kNone4)},
    {"EthernetIpv4Tcp", 34, withIp(kEth, kA4, kB4)},
    {"EthernetIpv4Tcp", 35, withTransport(withIp(kEth, kA4, kB4), "TCP")},
    {"EthernetIpv4Tcp", 53, withTransport(withIp(kEth, kA4, kB4), "TCP")},
    {"EthernetIpv4Tcp", 54, withTransport(withIp(kEth, kA4, kB4), "TCP", 51000, 443)},
    {"EthernetIpv6Udp", 15, withIp(kEth, kNone6, kNone6)},
    {"EthernetIpv6Udp", 37, withIp(kEth, kNone6, kNone6)},
    {"EthernetIpv6Udp", 38, withIp(kEth, kA6, kNone6)},
    {"EthernetIpv6Udp", 53, withIp(kEth, kA6, kNone6)},
    {"EthernetIpv6Udp", 54, withIp(kEth, kA6, kB6)},
    {"EthernetIpv6Udp", 55, withTransport(withIp(kEth, kA6, kB6), "UDP")},
    {"EthernetIpv6Udp", 61, withTransport(withIp(kEth, kA6, kB6), "UDP")},
    {"EthernetIpv6Udp", 62, withTransport(withIp(kEth, kA6, kB6), "UDP", 5353, 53)},
    {"Vlan8021Q", 17, kEth},
    {"Vlan8021Q", 18, kEth},
    {"Vlan8021Q", 19, withIp(kEth, kNone4, kNone4)},
    {"PppoeSessionIpv4", 19, kEth},
    {"PppoeSessionIpv4", 21, kEth},
    {"PppoeSessionIpv4", 22, kEth},
    {"PppoeSessionIpv4", 23, withIp(kEth, kNone4, kNone4)},
    {"MplsUnicast", 17, kEth},
    {"MplsUnicast", 18, kEth},
    {"MplsUnicast", 19, withIp(kEth, kNone4, kNone4)},
    {"MplsMulticastLabelStack", 21, kEth},
    {"MplsMulticastLabelStack", 22, kEth},
    {"MplsMulticastLabelStack", 23, withIp(kEth, kNone6, kNone6)},
    {"Ieee8023SnapIpv4", 21, kEth},
    {"Ieee8023SnapIpv4", 23, withIp(kEth, kNone4, kNone4)},
    {"Ipv6HopByHop", 55, withIp(kEth, kA6, kB6)},
    {"Ipv6HopByHop", 61, withIp(kEth, kA6, kB6)},
    {"Ipv6HopByHop", 62, withIp(kEth, kA6, kB6)},
    {"Ipv6HopByHop", 63, withTransport(withIp(kEth, kA6, kB6), "TCP")},
    {"Ipv6HopByHop", 82, withTransport(withIp(kEth, kA6, kB6), "TCP", 40000, 22)},
    {"Ipv6FirstFragment", 61, withIp(kEth, kA6, kB6)},
    {"GreIpv4", 37, withIp(kEth, kA4, kB4)},
    {"GreIpv4", 38, withIp(kEth, kA4, kB4)},
    {"GreIpv4", 39, withIp(kEth, kA4, kB4)},
    {"GreIpv4", 58, withIp(kEth, kA4, kB4)},
    {"GreIpv4", 59, withTransport(withIp(kEth, kA4, kB4), "TCP")},
    {"GreIpv4", 78, withTransport(withIp(kEth, kA4, kB4), "TCP", 1111, 2222)},
    {"Dot11DataToDs", 23, {}},
    {"Dot11DataToDs", 31, {}},
    {"Dot11DataToDs", 32, {}},
    {"Dot11DataToDs", 33, withIp({}, kNone4, kNone4)},
    {"Dot11DataToDs", 53, withTransport(withIp({}, kA4, kB4), "TCP")},
    {"NullLittleEndianIpv4", 3, {}},
    {"NullLittleEndianIpv4", 5, withIp({}, kNone4, kNone4)},
    {"LinuxCookedIpv4", 15, {}},
    {"LinuxCookedIpv4", 17, withIp({}, kNone4, kNone4)},
    {"PflogIpv4", 63, {}},
    {"PflogIpv4", 65, withIp({}, kNone4, kNone4)},
    {"PrismIpv4", 143, {}},
    {"PrismIpv4", 177, withIp({}, kNone4, kNone4)},
    {"RadiotapPlain", 7, {}},
    {"RadiotapPlain", 41, withIp({}, kNone4, kNone4)},
    {"FddiSnapIpv4", 20, {}},
    {"FddiSnapIpv4", 22, withIp({}, kNone4, kNone4)},
    {"PppWithAddressAndControl", 3, {}},
    {"PppWithAddressAndControl", 5, withIp({}, kNone4, kNone4)},
};

class TruncatedFrame : public ::testing::TestWithParam<Truncation> {};

TEST_P(TruncatedFrame, KeepsTheLayersItReached) {
  const Truncation& truncation = GetParam();
  const SampleFrame& frame = sampleNamed(truncation.frame);
  // Taking more bytes than a span has is undefined, so a row with too large a cut must stop here,
  // before the frame is sliced.
  ASSERT_LE(truncation.cut, frame.bytes.size());
  SummaryTexts texts;
  EXPECT_EQ(decodeToSummary(std::span(frame.bytes).first(truncation.cut), frame.linkType, texts),
            truncation.expected);
}

INSTANTIATE_TEST_SUITE_P(AtHeaderBoundaries, TruncatedFrame, ::testing::ValuesIn(kTruncations),
                         [](const auto& info) {
                           // Sample and cut together make the test name, such as
                           // EthernetIpv4Tcp_54. The same pair listed twice would give a duplicate
                           // name.
                           return std::string(info.param.frame) + "_" +
                                  std::to_string(info.param.cut);
                         });

// Every input in the fuzzer's corpus, including each crash it ever found,
// is replayed here under the sanitizers: two bytes of link type, then the
// frame.
TEST(Decoder, EveryCommittedFuzzInputDecodes) {
  // The folder's path is fixed at build time. Unlike the capture files, the corpus is not
  // optional: a missing folder makes directory_iterator throw, and the test fails.
  const std::filesystem::path corpus{HOSTLOOM_DECODE_CORPUS_DIR};
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The file is opened as binary and read up to the end-of-stream iterator that {} stands for,
    // so each byte arrives unchanged.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto input = seed::split(std::as_bytes(std::span(bytes)));
    // Input that cannot be split into link type and frame is passed over and not counted, so the
    // check after the loop asks for at least one input that was really decoded.
    if (!input) continue;
    const DecodedPacket packet = decodeExact(input->frame, input->linkType);
    if (packet.transport != Transport::None) {
      EXPECT_NE(packet.ipVersion, 0);
    }
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no fuzz inputs in " << corpus;
}

// Hostile frames end the walk at its layer bound instead of running on.
TEST(Decoder, EndlessVlanTagsEndTheWalk) {
  // An Ethernet header and 4000 tags of four bytes make 16014 bytes. Bytes 12 and 13 hold the
  // type, 0x8100, which announces the first tag.
  std::vector<std::byte> frame(14 + 4 * 4000, std::byte{0});
  frame[12] = std::byte{0x81};
  for (std::size_t at = 14; at + 4 <= frame.size(); at += 4) {
    // The last two bytes of a tag give the type of what follows. Setting the first of them to 0x81
    // makes each tag announce another, the last one included, so the chain never names a payload.
    frame[at + 2] = std::byte{0x81};
  }
  const DecodedPacket packet = decodeExact(frame, 1);
  EXPECT_TRUE(packet.hasEthernet);
  EXPECT_EQ(packet.ipVersion, 0);
  // Giving up is reported as Malformed, while the Ethernet header read before that is kept.
  EXPECT_EQ(packet.walkEnd, WalkEnd::Malformed);
}

TEST(Decoder, EndlessIpInIpNestingEndsTheWalk) {
  // Each IPv4 header announces another IPv4 header inside it.
  std::vector<std::byte> frame;
  for (int level = 0; level < 1000; ++level) {
    const std::uint8_t header[20] = {0x45, 0, 0,  0, 0, 0, 0,  0, 64, 4,
                                     0,    0, 10, 0, 0, 1, 10, 0, 0,  2};
    for (std::uint8_t byte : header) frame.push_back(std::byte{byte});
  }
  // Link type 101 has no header of its own, so the first IPv4 header is at offset 0.
  const DecodedPacket packet = decodeExact(frame, 101);
  EXPECT_EQ(packet.ipVersion, 4);
  // No level carries a transport header, so finding one would mean that address or header bytes
  // were taken for it.
  EXPECT_EQ(packet.transport, Transport::None);
  EXPECT_EQ(packet.walkEnd, WalkEnd::Malformed);
}

struct WalkEndCase {
  std::string_view sample;
  WalkEnd walkEnd;
};

// Why a frame gives no transport layer, as far as the decoder can tell;
// Unknown where it simply does not follow the payload.
TEST(Decoder, SaysWhyTheWalkEndedBeforeATransportLayer) {
  // First fragments are listed beside later ones: although a first fragment holds the start of the
  // payload, no transport is reported for it. Ipv4NoTransportBytes expects Unknown, not Malformed,
  // so a packet that ends after its IP header does not count as broken.
  const WalkEndCase cases[] = {
      {"EthernetArp", WalkEnd::Arp},
      {"LinuxCookedArp", WalkEnd::Arp},
      {"Ipv4IcmpEcho", WalkEnd::Icmp},
      {"Ipv4IcmpErrorQuotingTcp", WalkEnd::Icmp},
      {"Ipv6IcmpEcho", WalkEnd::Icmp},
      {"Ipv4FirstFragment", WalkEnd::Fragment},
      {"Ipv4LaterFragment", WalkEnd::Fragment},
      {"Ipv6FirstFragment", WalkEnd::Fragment},
      {"Ipv6LaterFragment", WalkEnd::Fragment},
      {"TunnelledFragment", WalkEnd::Fragment},
      {"EthernetShorterThanHeader", WalkEnd::Malformed},
      {"EthernetIpVersionMismatch", WalkEnd::Malformed},
      {"Ipv4TotalLengthBelowHeader", WalkEnd::Malformed},
      {"Ipv4HeaderLengthBelowMinimum", WalkEnd::Malformed},
      {"EthernetUnknownEtherType", WalkEnd::Unknown},
      {"Ipv4Esp", WalkEnd::Unknown},
      {"Ipv6NoNextHeader", WalkEnd::Unknown},
      {"Ipv4NoTransportBytes", WalkEnd::Unknown},
  };
  for (const auto& c : cases) {
    const SampleFrame& frame = sampleNamed(c.sample);
    const DecodedPacket packet = decodeExact(frame.bytes, frame.linkType);
    // The reason is only of interest when no transport was found, so that is checked too. Both
    // checks are non-fatal and name the sample, so one run shows each row that fails.
    EXPECT_EQ(packet.transport, Transport::None) << c.sample;
    EXPECT_EQ(packet.walkEnd, c.walkEnd) << c.sample;
  }
}

struct IpLengthCase {
  std::string_view name;
  std::vector<std::byte> frame;
  std::size_t captured;  // bytes kept of the frame, as a snapshot length cuts it
  std::uint32_t ipLength;
};

// The datagram's own length, as flow exporters count octets: from the
// outermost IP header, not from what was captured.
TEST(Decoder, IpLengthIsTheOutermostHeadersLengthWhateverTheCut) {
  constexpr std::uint8_t kTcp = 6, kUdp = 17, kGre = 47;
  const std::vector<std::byte> tcp4 = FrameBuilder{}
                                          .ethernet(0x0800)
                                          .ipv4(kTcp, "192.0.2.1", "192.0.2.2")
                                          .tcp(40000, 443)
                                          .zeros(1000)
                                          .build();
  const std::vector<std::byte> udp6 = FrameBuilder{}
                                          .ethernet(0x86DD)
                                          .ipv6(kUdp, "2001:db8::1", "2001:db8::2")
                                          .udp(5353, 53)
                                          .zeros(300)
                                          .build();
  const std::vector<std::byte> padded =  // a 40-byte datagram in a 60-byte Ethernet frame
      FrameBuilder{}
          .ethernet(0x0800)
          .ipv4(kTcp, "192.0.2.1", "192.0.2.2", {0, 0, 40})
          .tcp(40000, 443)
          .zeros(6)
          .build();
  const std::vector<std::byte> offloaded = FrameBuilder{}
                                               .ethernet(0x0800)
                                               .ipv4(kTcp, "192.0.2.1", "192.0.2.2", {0, 0, 0})
                                               .tcp(40000, 443)
                                               .zeros(2000)
                                               .build();
  const std::vector<std::byte> jumbo = FrameBuilder{}
                                           .ethernet(0x86DD)
                                           .ipv6(kTcp, "2001:db8::1", "2001:db8::2", 0)
                                           .tcp(40000, 443)
                                           .zeros(3000)
                                           .build();
  const std::vector<std::byte> tunnelled = FrameBuilder{}
                                               .ethernet(0x0800)
                                               .ipv4(kGre, "198.51.100.1", "198.51.100.2")
                                               .gre(0, 0x0800)
                                               .ipv4(kTcp, "10.0.0.1", "10.0.0.2")
                                               .tcp(40000, 80)
                                               .zeros(100)
                                               .build();
  const IpLengthCase cases[] = {
      {"Ipv4Whole", tcp4, tcp4.size(), 1040},
      {"Ipv4CutAfterTcpHeader", tcp4, 54, 1040},
      {"Ipv4CutInsideTcpHeader", tcp4, 40, 1040},
      {"Ipv6Whole", udp6, udp6.size(), 348},
      {"Ipv6CutAfterUdpHeader", udp6, 62, 348},
      {"Ipv4EthernetPaddingNotCounted", padded, padded.size(), 40},
      {"Ipv4TotalLengthZeroCountsWhatWasCaptured", offloaded, offloaded.size(), 2040},
      {"Ipv6PayloadLengthZeroCountsWhatWasCaptured", jumbo, jumbo.size(), 3060},
      {"TunnelCountsTheOuterDatagram", tunnelled, tunnelled.size(), 164},
  };
  for (const IpLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.captured, c.frame.size());
    const DecodedPacket packet = decodeExact(std::span(c.frame).first(c.captured), 1);
    EXPECT_NE(packet.transport, Transport::None);
    EXPECT_EQ(packet.ipLength, c.ipLength);
  }
}

}  // namespace
}  // namespace hostloom::decode::testing
