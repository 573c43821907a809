// Names in the shared capture files beside the clone (HOSTLOOM_CAPTURES_DIR);
// skipped, saying so, where they are absent.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "decode/decoder.hpp"
#include "dns_builder.hpp"
#include "names/name_reader.hpp"

namespace hostloom::names::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCapturesDir{HOSTLOOM_CAPTURES_DIR};
constexpr int kPpiLinkType = 192;

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// A PPI frame is a little-endian header (its length at 2, the inner link
// type at 4) in front of the frame proper.
std::span<const std::byte> innerFrame(std::span<const std::byte> frame, int& linkType) {
  if (linkType != kPpiLinkType || frame.size() < 8) return frame;
  const auto byte = [&](std::size_t i) { return std::to_integer<std::size_t>(frame[i]); };
  const std::size_t headerLength = byte(2) | byte(3) << 8;
  linkType = static_cast<int>(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24);
  return headerLength <= frame.size() ? frame.subspan(headerLength) : std::span<const std::byte>{};
}

Learned namesIn(const char* file) {
  const fs::path path = kCapturesDir / file;
  char error[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_open_offline(path.c_str(), error), &pcap_close);
  if (!handle) {
    ADD_FAILURE() << path << ": " << error;
    return {};
  }
  RecordingSink sink;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(handle.get(), &header, &data) == 1) {
    int linkType = pcap_datalink(handle.get());
    const auto frame = innerFrame(std::as_bytes(std::span(data, header->caplen)), linkType);
    readNames(decode::decode(frame, linkType), frame, sink);
  }
  return sink.learned;
}

class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCapturesDir)) GTEST_SKIP() << "no captures at " << kCapturesDir;
  }
};

// Both answers of a lookup, the query first: only the answer teaches, and
// through its CNAME it names the address after the name asked.
TEST_F(CaptureFiles, DnsAnswerThroughCnameNamesTheAskedHost) {
  EXPECT_EQ(namesIn("libpcap-http_PPI.pcap"), (Learned{{"130.192.73.1", "www.polito.it"}}));
}

// Nine discovers ask for the same address under the same host name.
TEST_F(CaptureFiles, DhcpDiscoverNamesTheRequestedAddress) {
  const Learned learned = namesIn("eapon1.pcap");
  ASSERT_EQ(learned.size(), 9u);
  for (const auto& pair : learned) {
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"192.168.1.249", "DJP95S0J"}));
  }
}

// Queries, an answer without addresses and malformed DNS and DHCP frames.
TEST_F(CaptureFiles, FramesWithoutNamesTeachNothing) {
  for (const char* file : {"dns-badcookie.pcap", "synth-eth-encaps.pcap", "synth-null.pcap",
                           "dhcp-rfc4388.pcap", "LINKTYPE_IPV4.pcap", "dcb_ets.pcap"}) {
    EXPECT_EQ(namesIn(file), Learned{}) << file;
  }
}

}  // namespace
}  // namespace hostloom::names::testing
