#pragma once
// Hand-built frames, one per path through the decoder, with the answer the
// decoder must give for each. Shared by the decoder tests and the tool that
// writes the fuzzer's seed corpus.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoded_packet.hpp"

namespace hostloom::decode::testing {

inline constexpr std::string_view kSrcMacText = "00:1b:21:3a:4f:01";
inline constexpr std::string_view kDstMacText = "a4:5e:60:c2:9d:ee";

// The outer addresses of the sample frames (documentation ranges), as the
// decoder writes them.
inline constexpr std::string_view kA4 = "192.0.2.10";
inline constexpr std::string_view kB4 = "198.51.100.7";
inline constexpr std::string_view kA6 = "2001:db8::10";
inline constexpr std::string_view kB6 = "2001:db8::1:0:0:1";

// The decoder's answer in the text forms the capture loop passes on; empty
// texts for absent layers.
struct Expected {
  std::string_view srcMac;
  std::string_view dstMac;
  std::string_view srcIp;
  std::string_view dstIp;
  std::string_view transport;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;

  bool operator==(const Expected&) const = default;
};

struct SampleFrame {
  std::string name;  // letters, digits and '_' only: it names a test case
  LinkType linkType;
  std::vector<std::byte> bytes;
  Expected expected;
};

const std::vector<SampleFrame>& sampleFrames();

// The text summary of a decoded frame, backed by `storage`.
struct SummaryTexts {
  std::string srcMac, dstMac, srcIp, dstIp;
};
Expected summarize(const DecodedPacket& packet, SummaryTexts& storage);

}  // namespace hostloom::decode::testing
