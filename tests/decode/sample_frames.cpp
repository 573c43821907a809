#include "sample_frames.hpp"

#include "common/address_text.hpp"
#include "decode/decoder.hpp"
#include "frame_builder.hpp"

namespace hostloom::decode::testing {
namespace {

// Tunnel payloads use addresses of their own, so a result that reports the inner pair instead of
// the outer one cannot match by accident.
constexpr std::string_view kInnerA4 = "10.0.0.1";
constexpr std::string_view kInnerB4 = "10.0.0.2";
// kB6 as a frame carries it, before the decoder shortens it.
constexpr std::string_view kB6Written = "2001:db8:0:0:1:0:0:1";

constexpr Mac kInnerSrcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kInnerDstMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
// These texts must stay in step with the byte arrays above, since the expected side is compared as
// text.
constexpr std::string_view kInnerSrcMacText = "02:00:00:00:00:01";
constexpr std::string_view kInnerDstMacText = "02:00:00:00:00:02";

// Link type numbers as packet captures use them. Raw IP appears twice, as 12 and as 101, and both
// are exercised below.
constexpr LinkType kNull = 0, kEthernet = 1, kPpp = 9, kFddi = 10, kRaw = 12, kRawFile = 101,
                   kIeee80211 = 105, kLoop = 108, kLinuxCooked = 113, kPflog = 117, kPrism = 119,
                   kRadiotap = 127, kUsb = 220, kIpv4LinkType = 228;

namespace proto {
// One numbering serves both the IPv4 protocol field and the IPv6 next header field, so the same
// constants go to ipv4(), ipv6() and the extension headers.
constexpr std::uint8_t kHopByHop = 0, kIcmp = 1, kIpIp = 4, kTcp = 6, kUdp = 17, kRudp = 27,
                       kIpv6 = 41, kRouting = 43, kFragment = 44, kGre = 47, kEsp = 50, kAh = 51,
                       kIcmpv6 = 58, kNoNext = 59, kDestOptions = 60, kSctp = 132, kUdpLite = 136;
}  // namespace proto

// For frames where not even link addresses are reported: all fields keep their defaults.
Expected nothing() {
  return {};
}
Expected ethernetOnly() {
  return {kSrcMacText, kDstMacText};
}
// Addresses without a transport name, the result for fragments, ICMP, ESP and other payloads whose
// ports are not to be read.
Expected network(std::string_view src, std::string_view dst) {
  return {{}, {}, src, dst};
}
// Leaving the ports at 0 describes a transport that is recognised by name but yields no ports,
// such as a TCP header cut short.
Expected record(std::string_view src, std::string_view dst, std::string_view transport,
                std::uint16_t srcPort = 0, std::uint16_t dstPort = 0) {
  return {{}, {}, src, dst, transport, srcPort, dstPort};
}
Expected onEthernet(Expected expected) {
  expected.srcMac = kSrcMacText;
  expected.dstMac = kDstMacText;
  return expected;
}

const Expected kTcpA4B4 = record(kA4, kB4, "TCP", 51000, 443);
const Expected kUdpA6B6 = record(kA6, kB6, "UDP", 5353, 53);

// The builder is taken by value, so the caller's prefix stays unchanged and can start several
// frames. This adds 40 bytes: 20 of IPv4 and 20 of TCP.
FrameBuilder ipv4Tcp(FrameBuilder frame) {
  return frame.ipv4(proto::kTcp, kA4, kB4).tcp(51000, 443);
}
// The long spelling goes into the frame, while the expectation kUdpA6B6 holds kB6, the form the
// decoder's text should have.
FrameBuilder ipv6Udp(FrameBuilder frame) {
  return frame.ipv6(proto::kUdp, kA6, kB6Written).udp(5353, 53);
}

// An 802.11 data frame header: frame control, duration, three addresses,
// sequence control.
FrameBuilder dot11(FrameBuilder frame, std::uint8_t control, std::uint8_t flags,
                   std::uint16_t sequence = 0x0010) {
  // Control 0x08 is plain data and 0x88 is QoS data; flag 0x01 marks a frame sent to the
  // distribution system. The header comes to 24 bytes: 2 + 2 + 18 + 2.
  frame.u8(control).u8(flags).be16(0x2c00);
  frame.bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  frame.bytes({0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11});
  // The low four bits are the fragment number, so the default 0x0010 is sequence 1, fragment 0,
  // and 0x0011 is its second fragment.
  return frame.le16(sequence);
}
FrameBuilder dot11Data(FrameBuilder frame = {}) {
  return dot11(frame, 0x08, 0x01);
}

// The header is 16 bytes: packet type, device type, address length, a 6-byte address padded to 8,
// and the protocol. The device type decides how the protocol field is to be read, which the
// netlink and monitor cases rely on.
FrameBuilder linuxCooked(std::uint16_t protocol, std::uint16_t deviceType = 1) {
  FrameBuilder frame;
  frame.be16(0).be16(deviceType).be16(6).bytes({0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01, 0, 0});
  return frame.be16(protocol);
}

FrameBuilder pflog(std::uint8_t headerLength, std::uint8_t family) {
  FrameBuilder frame;
  // The header is padded to a multiple of 4 beyond its stated length: 61 becomes 64, less the 2
  // bytes already written leaves 62 zeros. A headerLength of 0 would make the unsigned subtraction
  // wrap.
  frame.u8(headerLength).u8(family).zeros((headerLength + 3u) / 4 * 4 - 2);
  return frame;
}

// Overwrites one byte after build(), for values the builder cannot produce itself. at() throws
// when the position lies past the end.
std::vector<std::byte> patched(std::vector<std::byte> bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = std::byte{value};
  return bytes;
}

std::vector<SampleFrame> linkTypeFrames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, LinkType type, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), type, frame.build(), expected});
  };
  add("EthernetIpv4Tcp", kEthernet, ipv4Tcp(FrameBuilder{}.ethernet(0x0800)), onEthernet(kTcpA4B4));
  // One byte less than the 14 an Ethernet header needs, so no MAC addresses are expected either.
  add("EthernetShorterThanHeader", kEthernet, FrameBuilder{}.zeros(13), nothing());
  // The family is stored in the byte order of the capturing machine, so both orders of the value 2
  // have to be accepted.
  add("NullLittleEndianIpv4", kNull, ipv4Tcp(FrameBuilder{}.le32(2)), kTcpA4B4);
  add("NullBigEndianIpv4", kNull, ipv4Tcp(FrameBuilder{}.be32(2)), kTcpA4B4);
  // IPv6 has a different family number on each of these systems: 24 on OpenBSD, 28 on FreeBSD and
  // 30 on macOS.
  add("NullOpenBsdIpv6", kNull, ipv6Udp(FrameBuilder{}.le32(24)), kUdpA6B6);
  add("NullFreeBsdIpv6BigEndian", kNull, ipv6Udp(FrameBuilder{}.be32(28)), kUdpA6B6);
  add("NullMacOsIpv6", kNull, ipv6Udp(FrameBuilder{}.le32(30)), kUdpA6B6);
  // A valid IPv4 packet follows, but the unknown family must win over a guess from the payload.
  add("NullUnknownFamily", kNull, ipv4Tcp(FrameBuilder{}.le32(7)), nothing());
  add("LoopIpv4", kLoop, ipv4Tcp(FrameBuilder{}.be32(2)), kTcpA4B4);
  add("LoopIpv6", kLoop, ipv6Udp(FrameBuilder{}.be32(24)), kUdpA6B6);
  // This link type fixes network byte order, so the little-endian 2 reads as 0x02000000 and
  // matches no family.
  add("LoopFamilyNotInNetworkOrder", kLoop, ipv4Tcp(FrameBuilder{}.le32(2)), nothing());
  add("PppWithAddressAndControl", kPpp, ipv4Tcp(FrameBuilder{}.bytes({0xff, 0x03, 0x00, 0x21})),
      kTcpA4B4);
  // Address and control are left out and the protocol shrinks to one byte. An odd first byte ends
  // the protocol field, which is how 0x21 is told from the two-byte 0x0021.
  add("PppCompressedFields", kPpp, ipv4Tcp(FrameBuilder{}.u8(0x21)), kTcpA4B4);
  add("PppIpv6", kPpp, ipv6Udp(FrameBuilder{}.bytes({0xff, 0x03, 0x00, 0x57})), kUdpA6B6);
  add("PppMpls", kPpp, ipv4Tcp(FrameBuilder{}.bytes({0xff, 0x03}).be16(0x0281).mplsLabel(99, true)),
      kTcpA4B4);
  add("PppLinkControl", kPpp, FrameBuilder{}.bytes({0xff, 0x03, 0xc0, 0x21, 1, 1, 0, 4}),
      nothing());
  // One frame control byte and two 6-byte addresses come before the LLC header. The expectation
  // has no MACs, as those are reported for Ethernet only.
  add("FddiSnapIpv4", kFddi, ipv4Tcp(FrameBuilder{}.u8(0x50).zeros(12).llcSnap(0x0800)), kTcpA4B4);
  add("FddiLlcWithoutSnap", kFddi,
      FrameBuilder{}.u8(0x50).zeros(12).bytes({0x42, 0x42, 0x03}).zeros(35), nothing());
  add("RawIpv4", kRaw, ipv4Tcp(FrameBuilder{}), kTcpA4B4);
  add("RawIpv6FileLinkType", kRawFile, ipv6Udp(FrameBuilder{}), kUdpA6B6);
  // The first nibble is 5, neither IPv4 nor IPv6.
  add("RawUnknownVersion", kRawFile, FrameBuilder{}.u8(0x50).zeros(39), nothing());
  add("LinuxCookedIpv4", kLinuxCooked, ipv4Tcp(linuxCooked(0x0800)), kTcpA4B4);
  add("LinuxCookedVlanIpv6", kLinuxCooked, ipv6Udp(linuxCooked(0x8100).vlanTag(5, 0x86dd)),
      kUdpA6B6);
  add("LinuxCookedArp", kLinuxCooked, linuxCooked(0x0806).zeros(28), nothing());
  // Protocol 0x0004 is no EtherType but says that an LLC header follows.
  add("LinuxCookedLlc", kLinuxCooked, ipv4Tcp(linuxCooked(0x0004).llcSnap(0x0800)), kTcpA4B4);
  // With device type 824 the protocol field is a netlink family, so 0x0800 must not be taken for
  // IPv4.
  add("LinuxCookedNetlink", kLinuxCooked, ipv4Tcp(linuxCooked(0x0800, 824)), nothing());
  // Device type 803 puts a radiotap header in front of the 802.11 frame, here the minimal 8 bytes
  // with an empty presence mask; 801 below goes straight to 802.11.
  add("LinuxCookedMonitorRadiotap", kLinuxCooked,
      ipv4Tcp(dot11Data(linuxCooked(0x0004, 803).bytes({0, 0}).le16(8).le32(0)).llcSnap(0x0800)),
      kTcpA4B4);
  add("LinuxCookedMonitorDot11", kLinuxCooked,
      ipv6Udp(dot11Data(linuxCooked(0x0004, 801)).llcSnap(0x86dd)), kUdpA6B6);
  // The packet starts at byte 64, not 61, so skipping only the stated length would land in the
  // padding.
  add("PflogIpv4", kPflog, ipv4Tcp(pflog(61, 2)), kTcpA4B4);
  add("PflogIpv6", kPflog, ipv6Udp(pflog(61, 24)), kUdpA6B6);
  add("PflogHeaderTooShort", kPflog, ipv4Tcp(pflog(20, 2)), nothing());
  // The stated 144 bytes cover the whole header: 4 + 4 + 136.
  add("PrismIpv4", kPrism,
      ipv4Tcp(dot11Data(FrameBuilder{}.le32(0x44).le32(144).zeros(136)).llcSnap(0x0800)), kTcpA4B4);
  // The same link type can carry this other header, recognised by its first word. Its fields are
  // big-endian, and the length of 64 again includes the first 8 bytes.
  add("PrismAvsHeader", kPrism,
      ipv4Tcp(dot11Data(FrameBuilder{}.be32(0x80211001).be32(64).zeros(56)).llcSnap(0x0800)),
      kTcpA4B4);
  add("RadiotapPlain", kRadiotap,
      ipv4Tcp(dot11Data(FrameBuilder{}.bytes({0, 0}).le16(8).le32(0)).llcSnap(0x0800)), kTcpA4B4);
  // Presence 0x7 announces an 8-byte timestamp, a flags byte and a rate byte: 8 + 8 + 1 + 1 = 18.
  add("RadiotapTsftAndFlags", kRadiotap,
      ipv6Udp(dot11Data(FrameBuilder{}.bytes({0, 0}).le16(18).le32(0x7).zeros(8).u8(0).u8(2))
                  .llcSnap(0x86dd)),
      kUdpA6B6);
  // Bit 31 of the presence mask says that another mask follows, so the flags byte sits at offset
  // 12 instead of 8.
  add("RadiotapExtendedPresence", kRadiotap,
      ipv4Tcp(dot11Data(FrameBuilder{}.bytes({0, 0}).le16(13).le32(0x80000002).le32(0).u8(0))
                  .llcSnap(0x0800)),
      kTcpA4B4);
  // Without dropping the 4 check bytes they would pass for the rest of a
  // TCP header that was cut at 16 bytes.
  add("RadiotapFcsIsNotHeader", kRadiotap,
      dot11Data(FrameBuilder{}.bytes({0, 0}).le16(9).le32(0x2).u8(0x10))
          .llcSnap(0x0800)
          .ipv4(proto::kTcp, kA4, kB4, {.totalLength = 40})
          .be16(51000)
          .be16(443)
          .zeros(12)
          .be32(0xdeadbeef),
      record(kA4, kB4, "TCP"));
  // Flag 0x20 means the 802.11 header is padded to a multiple of 4: 24 bytes plus 2 of QoS control
  // make 26, so 2 zeros come before the LLC header.
  add("RadiotapDataPadding", kRadiotap,
      ipv4Tcp(dot11(FrameBuilder{}.bytes({0, 0}).le16(9).le32(0x2).u8(0x20), 0x88, 0x01)
                  .be16(0)
                  .zeros(2)
                  .llcSnap(0x0800)),
      kTcpA4B4);
  add("UsbCarriesNoIp", kUsb, ipv4Tcp(FrameBuilder{}.zeros(64).ethernet(0x0800)), nothing());
  add("UnknownLinkType", kIpv4LinkType, ipv4Tcp(FrameBuilder{}), nothing());
  return frames;
}

std::vector<SampleFrame> dot11Frames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), kIeee80211, frame.build(), expected});
  };
  add("Dot11DataToDs", ipv4Tcp(dot11Data().llcSnap(0x0800)), kTcpA4B4);
  add("Dot11BridgeTunnelOui", ipv4Tcp(dot11Data().llcSnap(0x0800, 0xf8)), kTcpA4B4);
  // QoS data adds 2 control bytes after the 24-byte header; without skipping them the LLC header
  // would be misread.
  add("Dot11QosData", ipv4Tcp(dot11({}, 0x88, 0x01).be16(0).llcSnap(0x0800)), kTcpA4B4);
  // Flags 0x03 set both direction bits, which adds a fourth 6-byte address.
  add("Dot11FourAddresses", ipv6Udp(dot11({}, 0x08, 0x03).zeros(6).llcSnap(0x86dd)), kUdpA6B6);
  // Flag 0x80 on a QoS frame adds 4 more bytes after the QoS control.
  add("Dot11QosWithHtControl", ipv4Tcp(dot11({}, 0x88, 0x81).be16(0).be32(0).llcSnap(0x0800)),
      kTcpA4B4);
  // Bit 0x80 of the QoS control marks an aggregate. Its first subframe opens with two addresses
  // and a length of 48: 8 of LLC/SNAP, 20 of IPv4 and 20 of TCP.
  add("Dot11AggregateFirstSubframe",
      ipv4Tcp(dot11({}, 0x88, 0x01).bytes({0x80, 0}).zeros(12).be16(48).llcSnap(0x0800)), kTcpA4B4);
  // Flag 0x40 says the body is encrypted. It is readable here, so the flag alone has to stop the
  // decoder.
  add("Dot11Protected", ipv4Tcp(dot11({}, 0x08, 0x41).llcSnap(0x0800)), nothing());
  add("Dot11NullData", dot11({}, 0x48, 0x01), nothing());
  add("Dot11Beacon", dot11({}, 0x80, 0x00).zeros(12), nothing());
  // Only fragment 0 begins with an LLC header, so whatever looks like one in fragment 1 must be
  // ignored.
  add("Dot11LaterFragment", ipv4Tcp(dot11({}, 0x08, 0x01, 0x0011).llcSnap(0x0800)), nothing());
  // Under an unknown organisation code the last two bytes are not an EtherType, even when they
  // read 0x0800.
  add("Dot11UnknownSnapOrganisation", ipv4Tcp(dot11Data().llcSnap(0x0800, 0x00000c)), nothing());
  return frames;
}

std::vector<SampleFrame> etherTypeFrames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), kEthernet, frame.build(), expected});
  };
  const FrameBuilder ipv4Frame = FrameBuilder{}.ethernet(0x0800);
  const FrameBuilder ipv6Frame = FrameBuilder{}.ethernet(0x86dd);
  add("EthernetIpv6Udp", ipv6Udp(ipv6Frame), onEthernet(kUdpA6B6));
  add("EthernetArp", FrameBuilder{}.ethernet(0x0806).be16(1).be16(0x0800).zeros(24),
      ethernetOnly());
  add("EthernetUnknownEtherType", FrameBuilder{}.ethernet(0x88cc).zeros(30), ethernetOnly());
  // The EtherType says IPv4 while the version nibble is 6; neither is followed.
  add("EthernetIpVersionMismatch", ipv6Udp(FrameBuilder{}.ethernet(0x0800)), ethernetOnly());
  add("Vlan8021Q", ipv4Tcp(FrameBuilder{}.ethernet(0x8100).vlanTag(100, 0x0800)),
      onEthernet(kTcpA4B4));
  // The type inside the outer tag is 0x8100, which announces the second tag; only the innermost
  // type names the payload.
  add("QinQ8021ad",
      ipv6Udp(FrameBuilder{}.ethernet(0x88a8).vlanTag(200, 0x8100).vlanTag(100, 0x86dd)),
      onEthernet(kUdpA6B6));
  add("QinQ9100", ipv4Tcp(FrameBuilder{}.ethernet(0x9100).vlanTag(300, 0x8100).vlanTag(1, 0x0800)),
      onEthernet(kTcpA4B4));
  add("PppoeSessionIpv4", ipv4Tcp(FrameBuilder{}.ethernet(0x8864).pppoeSession(0x0021)),
      onEthernet(kTcpA4B4));
  add("PppoeSessionIpv6", ipv6Udp(FrameBuilder{}.ethernet(0x8864).pppoeSession(0x0057)),
      onEthernet(kUdpA6B6));
  add("PppoeSessionLinkControl", FrameBuilder{}.ethernet(0x8864).pppoeSession(0xc021).zeros(8),
      ethernetOnly());
  add("PppoeDiscovery", FrameBuilder{}.ethernet(0x8863).bytes({0x11, 0x09, 0, 0, 0, 4}).zeros(4),
      ethernetOnly());
  // MPLS labels carry no payload type, so the decoder has to tell IPv4 from IPv6 by the first
  // nibble after the bottom label.
  add("MplsUnicast", ipv4Tcp(FrameBuilder{}.ethernet(0x8847).mplsLabel(16, true)),
      onEthernet(kTcpA4B4));
  add("MplsMulticastLabelStack",
      ipv6Udp(FrameBuilder{}.ethernet(0x8848).mplsLabel(16, false).mplsLabel(17, true)),
      onEthernet(kUdpA6B6));
  // The zero word puts nibble 0 after the label, so the payload is not IP and the Ethernet frame
  // behind it stays unread.
  add("MplsNonIpPayload",
      ipv4Tcp(FrameBuilder{}.ethernet(0x8847).mplsLabel(16, true).be32(0).ethernet(0x0800)),
      ethernetOnly());
  // The field holds 48, below 0x600, and is therefore a length rather than an EtherType.
  add("Ieee8023SnapIpv4", ipv4Tcp(FrameBuilder{}.ethernet8023().llcSnap(0x0800)),
      onEthernet(kTcpA4B4));
  add("Ieee8023SpanningTree", FrameBuilder{}.ethernet8023().bytes({0x42, 0x42, 0x03}).zeros(35),
      ethernetOnly());
  // The total length is fixed at 28 because build() would count the 18 padding bytes and write 46.
  // Together with the 14-byte Ethernet header the frame reaches 60 bytes.
  add("EthernetPaddingAfterDatagram",
      FrameBuilder{}
          .ethernet(0x0800)
          .ipv4(proto::kUdp, kA4, kB4, {.totalLength = 28})
          .udp(68, 67)
          .zeros(18),
      onEthernet(record(kA4, kB4, "UDP", 68, 67)));
  return frames;
}

std::vector<SampleFrame> ipv4Frames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), kEthernet, frame.build(), onEthernet(expected)});
  };
  // Each case copies this prefix first, since ipv4() would otherwise append to a shared builder.
  const FrameBuilder eth = FrameBuilder{}.ethernet(0x0800);
  add("Ipv4WithOptions",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.optionWords = 2}).tcp(51000, 443), kTcpA4B4);
  // The TCP header is complete, yet no transport is expected: any fragment, the first included, is
  // reported by its addresses alone.
  add("Ipv4FirstFragment",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.flagsAndOffset = 0x2000}).tcp(51000, 443),
      network(kA4, kB4));
  add("Ipv4LaterFragment",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.flagsAndOffset = 0x0004}).tcp(51000, 443),
      network(kA4, kB4));
  // 0x4000 lies in the same field as the fragment bits but does not make a fragment.
  add("Ipv4DontFragmentIsWhole",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.flagsAndOffset = 0x4000}).tcp(51000, 443),
      kTcpA4B4);
  add("Ipv4IcmpEcho",
      FrameBuilder{eth}.ipv4(proto::kIcmp, kA4, kB4).bytes({8, 0, 0, 0, 0, 1, 0, 1}),
      network(kA4, kB4));
  // The quoted packet has the addresses and ports swapped, so a decoder that walks into it gives a
  // visibly different result.
  add("Ipv4IcmpErrorQuotingTcp",
      FrameBuilder{eth}
          .ipv4(proto::kIcmp, kA4, kB4)
          .bytes({3, 3, 0, 0, 0, 0, 0, 0})
          .ipv4(proto::kTcp, kB4, kA4)
          .tcp(443, 51000),
      network(kA4, kB4));
  add("Ipv4AuthenticationHeader",
      FrameBuilder{eth}.ipv4(proto::kAh, kA4, kB4).authentication(proto::kTcp).tcp(51000, 443),
      kTcpA4B4);
  add("Ipv4Esp", FrameBuilder{eth}.ipv4(proto::kEsp, kA4, kB4).zeros(24), network(kA4, kB4));
  // Zero occurs when segmentation is offloaded; the captured bytes then set the end of the
  // datagram.
  add("Ipv4TotalLengthZeroFromOffload",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.totalLength = 0}).tcp(51000, 443), kTcpA4B4);
  add("Ipv4TotalLengthPastSnapshot",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.totalLength = 1500}).tcp(51000, 443),
      kTcpA4B4);
  add("Ipv4TotalLengthBelowHeader",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.totalLength = 12}).tcp(51000, 443),
      network(kA4, kB4));
  // A total of 30 leaves 10 bytes of TCP. The ports lie within them, but they are expected only
  // when the whole header fits.
  add("Ipv4TotalLengthCutsTransport",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4, {.totalLength = 30}).tcp(51000, 443),
      record(kA4, kB4, "TCP"));
  add("Ipv4HeaderLengthBelowMinimum", FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4).tcp(51000, 443),
      kTcpA4B4);
  // Byte 14 is the first IPv4 byte after the Ethernet header. 0x44 states 4 words, or 16 bytes,
  // under the minimum of 20. This and the next line change the entry just added, so they must
  // directly follow its add call.
  frames.back().bytes = patched(frames.back().bytes, 14, 0x44);
  frames.back().expected = onEthernet(network(kA4, kB4));
  // SCTP, UDP-Lite and RUDP are expected by name only, with ports 0, even where the header holds
  // ports.
  add("Ipv4Sctp", FrameBuilder{eth}.ipv4(proto::kSctp, kA4, kB4).sctp(2905, 2905),
      record(kA4, kB4, "SCTP"));
  add("Ipv4UdpLite", FrameBuilder{eth}.ipv4(proto::kUdpLite, kA4, kB4).udp(5000, 5001),
      record(kA4, kB4, "UDPLite"));
  add("Ipv4Rudp", FrameBuilder{eth}.ipv4(proto::kRudp, kA4, kB4).zeros(12),
      record(kA4, kB4, "RUDP"));
  add("Ipv4TcpCutShort",
      FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4).be16(51000).be16(443).zeros(6),
      record(kA4, kB4, "TCP"));
  add("Ipv4UdpCutShort", FrameBuilder{eth}.ipv4(proto::kUdp, kA4, kB4).be16(68).be16(67).zeros(2),
      record(kA4, kB4, "UDP"));
  // With no byte after the IP header not even the name is expected, unlike the cut-short cases
  // above.
  add("Ipv4NoTransportBytes", FrameBuilder{eth}.ipv4(proto::kTcp, kA4, kB4), network(kA4, kB4));
  return frames;
}

std::vector<SampleFrame> ipv6Frames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), kEthernet, frame.build(), onEthernet(expected)});
  };
  const FrameBuilder eth = FrameBuilder{}.ethernet(0x86dd);
  auto ipv6 = [&](std::uint8_t next) { return FrameBuilder{eth}.ipv6(next, kA6, kB6Written); };
  const Expected tcp = record(kA6, kB6, "TCP", 40000, 22);
  const Expected udp = record(kA6, kB6, "UDP", 5353, 53);
  const Expected none = network(kA6, kB6);
  add("Ipv6HopByHop", ipv6(proto::kHopByHop).ipv6Extension(proto::kTcp).tcp(40000, 22), tcp);
  add("Ipv6Routing", ipv6(proto::kRouting).ipv6Extension(proto::kUdp, 2).udp(5353, 53), udp);
  add("Ipv6DestinationOptions", ipv6(proto::kDestOptions).ipv6Extension(proto::kTcp).tcp(40000, 22),
      tcp);
  add("Ipv6Authentication", ipv6(proto::kAh).authentication(proto::kTcp).tcp(40000, 22), tcp);
  // The authentication header counts in 4-byte words: length 1 is 12 bytes, where the 8-byte rule
  // of its neighbours would give 16 and lose the chain.
  add("Ipv6ExtensionChain",
      ipv6(proto::kHopByHop)
          .ipv6Extension(proto::kDestOptions)
          .ipv6Extension(proto::kRouting, 1)
          .ipv6Extension(proto::kAh)
          .authentication(proto::kDestOptions, 1)
          .ipv6Extension(proto::kUdp)
          .udp(5353, 53),
      udp);
  add("Ipv6FirstFragment", ipv6(proto::kFragment).ipv6Fragment(proto::kUdp, 0, true).udp(5353, 53),
      none);
  add("Ipv6LaterFragment", ipv6(proto::kFragment).ipv6Fragment(proto::kUdp, 8, false).zeros(16),
      none);
  // A fragment header with offset 0 and no more fragments describes a whole packet, so the ports
  // are expected.
  add("Ipv6AtomicFragment",
      ipv6(proto::kFragment).ipv6Fragment(proto::kUdp, 0, false).udp(5353, 53), udp);
  add("Ipv6NoNextHeader", ipv6(proto::kNoNext).zeros(8), none);
  add("Ipv6Esp", ipv6(proto::kEsp).zeros(24), none);
  add("Ipv6IcmpEcho", ipv6(proto::kIcmpv6).bytes({128, 0, 0, 0, 0, 1, 0, 1}), none);
  add("Ipv6IcmpErrorQuotingUdp",
      ipv6(proto::kIcmpv6)
          .bytes({1, 4, 0, 0, 0, 0, 0, 0})
          .ipv6(proto::kUdp, kB6Written, kA6)
          .udp(53, 5353),
      none);
  add("Ipv6PayloadLengthPastSnapshot",
      FrameBuilder{eth}.ipv6(proto::kUdp, kA6, kB6Written, 1400).udp(5353, 53), udp);
  add("Ipv6PayloadLengthZeroFromOffload",
      FrameBuilder{eth}.ipv6(proto::kTcp, kA6, kB6Written, 0).tcp(40000, 22), tcp);
  add("Ipv6PayloadLengthCutsTransport",
      FrameBuilder{eth}.ipv6(proto::kUdp, kA6, kB6Written, 4).udp(5353, 53),
      record(kA6, kB6, "UDP"));
  add("Ipv6Sctp", ipv6(proto::kSctp).sctp(2905, 2905), record(kA6, kB6, "SCTP"));
  add("Ipv6UdpLite", ipv6(proto::kUdpLite).udp(5353, 53), record(kA6, kB6, "UDPLite"));
  // An IPv4-mapped address is expected in dotted form although the packet is IPv6.
  add("Ipv6MappedAddressIsDotted",
      FrameBuilder{eth}.ipv6(proto::kUdp, "::ffff:192.0.2.1", kA6).udp(5353, 53),
      record("192.0.2.1", kA6, "UDP", 5353, 53));
  return frames;
}

std::vector<SampleFrame> tunnelFrames() {
  std::vector<SampleFrame> frames;
  auto add = [&](std::string name, LinkType type, const FrameBuilder& frame, Expected expected) {
    frames.push_back({std::move(name), type, frame.build(), expected});
  };
  const FrameBuilder eth4 = FrameBuilder{}.ethernet(0x0800);
  auto gre = [&](std::uint16_t flags, std::uint16_t type) {
    return FrameBuilder{eth4}.ipv4(proto::kGre, kA4, kB4).gre(flags, type);
  };
  auto innerTcp = [](FrameBuilder frame) {
    return frame.ipv4(proto::kTcp, kInnerA4, kInnerB4).tcp(1111, 2222);
  };
  // The rule for tunnels: addresses come from the outermost IP header, transport and ports from
  // the innermost packet.
  const Expected outerTcp = onEthernet(record(kA4, kB4, "TCP", 1111, 2222));
  const Expected outerOnly = onEthernet(network(kA4, kB4));
  add("IpInIp", kEthernet, innerTcp(FrameBuilder{eth4}.ipv4(proto::kIpIp, kA4, kB4)), outerTcp);
  add("Ipv6InIpv4", kEthernet,
      FrameBuilder{eth4}.ipv4(proto::kIpv6, kA4, kB4).ipv6(proto::kUdp, kA6, kB6Written).udp(7, 9),
      onEthernet(record(kA4, kB4, "UDP", 7, 9)));
  add("Ipv4InIpv6", kEthernet,
      innerTcp(FrameBuilder{}.ethernet(0x86dd).ipv6(proto::kIpIp, kA6, kB6Written)),
      onEthernet(record(kA6, kB6, "TCP", 1111, 2222)));
  add("Ipv6InIpv6", kEthernet,
      FrameBuilder{}
          .ethernet(0x86dd)
          .ipv6(proto::kIpv6, kA6, kB6Written)
          .ipv6(proto::kUdp, "2001:db8::aa", "2001:db8::bb")
          .udp(7, 9),
      onEthernet(record(kA6, kB6, "UDP", 7, 9)));
  // Four IP headers deep, with GRE between the second and third, and still the first pair of
  // addresses is kept.
  add("NestedTunnels", kEthernet,
      innerTcp(FrameBuilder{eth4}
                   .ipv4(proto::kIpIp, kA4, kB4)
                   .ipv4(proto::kGre, "10.1.0.1", "10.1.0.2")
                   .gre(0, 0x86dd)
                   .ipv6(proto::kIpIp, kA6, kB6Written)),
      outerTcp);
  add("GreIpv4", kEthernet, innerTcp(gre(0, 0x0800)), outerTcp);
  // 0xb000 sets checksum, key and sequence, which puts 12 bytes between the GRE header and IPv6.
  add("GreChecksumKeySequenceIpv6", kEthernet,
      gre(0xb000, 0x86dd).ipv6(proto::kTcp, kA6, kB6Written).tcp(1111, 2222), outerTcp);
  add("GreBridgedEthernetKeepsOuterMacs", kEthernet,
      innerTcp(gre(0x2000, 0x6558).ethernet(0x0800, kInnerSrcMac, kInnerDstMac)), outerTcp);
  // Raw IP has no outer Ethernet header, so the bridged frame's MACs are the first ones seen and
  // are reported.
  add("GreBridgedEthernetOnRawIp", kRaw,
      innerTcp(FrameBuilder{}
                   .ipv4(proto::kGre, kA4, kB4)
                   .gre(0, 0x6558)
                   .ethernet(0x0800, kInnerSrcMac, kInnerDstMac)),
      {kInnerSrcMacText, kInnerDstMacText, kA4, kB4, "TCP", 1111, 2222});
  add("GreMpls", kEthernet, innerTcp(gre(0, 0x8847).mplsLabel(20, true)), outerTcp);
  // Version 1 with key, sequence and acknowledgment makes a 16-byte GRE header, followed by PPP
  // framing.
  add("GrePptpPpp", kEthernet, innerTcp(gre(0x3081, 0x880b).bytes({0xff, 0x03, 0x00, 0x21})),
      outerTcp);
  // Without the sequence flag this protocol type has no header of its own and Ethernet follows at
  // once; type 2 below sets the flag and adds 8 bytes.
  add("GreErspanType1", kEthernet,
      innerTcp(gre(0, 0x88be).ethernet(0x0800, kInnerSrcMac, kInnerDstMac)), outerTcp);
  add("GreErspanType2", kEthernet,
      innerTcp(gre(0x1000, 0x88be)
                   .be32(0x10010064)
                   .be32(0)
                   .ethernet(0x0800, kInnerSrcMac, kInnerDstMac)),
      outerTcp);
  // The fixed part is 12 bytes, and the low bit of its last field announces the 8-byte subheader
  // that must be skipped too.
  add("GreErspanType3WithSubheader", kEthernet,
      innerTcp(gre(0x1000, 0x22eb)
                   .be32(0x20010064)
                   .be32(0)
                   .be16(0)
                   .be16(0x0001)
                   .zeros(8)
                   .ethernet(0x0800, kInnerSrcMac, kInnerDstMac)),
      outerTcp);
  // A 4-byte redirect header may precede the IP packet; its first nibble is 0 here, so it cannot
  // pass for an IP version.
  add("GreWccpRedirect", kEthernet, innerTcp(gre(0, 0x883e).be32(0x00000001)), outerTcp);
  add("GreUnknownVersion", kEthernet, innerTcp(gre(0x0002, 0x0800)), outerOnly);
  add("GreSourceRouting", kEthernet, innerTcp(gre(0x4000, 0x0800)), outerOnly);
  // The inner packet is a fragment, so its ports are off limits and only the outer addresses
  // remain.
  add("TunnelledFragment", kEthernet,
      gre(0, 0x0800).ipv4(proto::kUdp, kInnerA4, kInnerB4, {.flagsAndOffset = 0x2000}).udp(7, 9),
      outerOnly);
  // UDP is where decoding ends: the ports of the outer datagram are expected, not those of the TCP
  // packet inside.
  add("VxlanEndsAtOuterUdp", kEthernet,
      innerTcp(FrameBuilder{eth4}
                   .ipv4(proto::kUdp, kA4, kB4)
                   .udp(49999, 4789)
                   .be32(0x08000000)
                   .be32(0x00006400)
                   .ethernet(0x0800, kInnerSrcMac, kInnerDstMac)),
      onEthernet(record(kA4, kB4, "UDP", 49999, 4789)));
  return frames;
}

std::vector<SampleFrame> allFrames() {
  std::vector<SampleFrame> frames;
  for (auto group :
       {linkTypeFrames, dot11Frames, etherTypeFrames, ipv4Frames, ipv6Frames, tunnelFrames}) {
    // group() returns a temporary that lives until the loop ends, so its frames can be moved out.
    for (SampleFrame& frame : group()) frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace

const std::vector<SampleFrame>& sampleFrames() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid and later calls cost nothing.
  static const std::vector<SampleFrame> frames = allFrames();
  return frames;
}

Expected summarize(const DecodedPacket& packet, SummaryTexts& storage) {
  // One buffer serves all four addresses in turn; assign() copies each text into storage before
  // the next call overwrites it.
  char text[kMaxIpText];
  Expected summary;
  // Without an Ethernet header the MAC fields keep their defaults, which is what nothing(),
  // network() and record() leave there as well.
  if (packet.hasEthernet) {
    storage.srcMac.assign(text, formatMac(packet.srcMac, text));
    storage.dstMac.assign(text, formatMac(packet.dstMac, text));
    summary.srcMac = storage.srcMac;
    summary.dstMac = storage.dstMac;
  }
  if (packet.ipVersion != 0) {
    storage.srcIp.assign(text, formatIp(packet.ipVersion, packet.srcIp, text));
    storage.dstIp.assign(text, formatIp(packet.ipVersion, packet.dstIp, text));
    summary.srcIp = storage.srcIp;
    summary.dstIp = storage.dstIp;
  }
  summary.transport = transportName(packet.transport);
  summary.srcPort = packet.srcPort;
  summary.dstPort = packet.dstPort;
  return summary;
}

}  // namespace hostloom::decode::testing
