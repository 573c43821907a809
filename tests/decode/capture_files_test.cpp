// The decoder over real and hand-built capture files kept beside the clone
// (HOSTLOOM_CAPTURES_DIR); skipped, saying so, where they are absent.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/address_text.hpp"
#include "decode/decoder.hpp"
#include "sample_frames.hpp"

namespace hostloom::decode::testing {

// Defined in decoder_test.cpp, so both files must be linked into one program. Without this
// declaration GoogleTest would not find the function here and would print a mismatch in its
// generic form.
void PrintTo(const Expected& e, std::ostream* os);

namespace {

namespace fs = std::filesystem;

const fs::path kCapturesDir{HOSTLOOM_CAPTURES_DIR};

struct CaptureFrame {
  LinkType linkType;
  std::vector<std::byte> bytes;  // exactly the captured bytes
};

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// Calls `visit` with each frame of the file; false when it cannot be read.
bool forEachFrame(const fs::path& file, const std::function<void(const CaptureFrame&)>& visit) {
  char error[PCAP_ERRBUF_SIZE] = {};
  // The handle closes the capture on each way out, also when a check inside `visit` throws.
  PcapHandle handle(pcap_open_offline(file.c_str(), error), &pcap_close);
  if (!handle) {
    ADD_FAILURE() << file << ": " << error;
    return false;
  }
  const LinkType linkType = pcap_datalink(handle.get());
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  // Only a result of 1 means that a frame was delivered; the end of the file gives -2.
  while (pcap_next_ex(handle.get(), &header, &data) == 1) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    // The bytes are copied because libpcap may reuse its buffer on the next call. The size is
    // caplen, not len: a capture may keep only the first part of a frame, and bytes beyond caplen
    // do not exist.
    visit({linkType, std::vector<std::byte>(first, first + header->caplen)});
  }
  return true;
}

// Looks only at the folder itself, not at folders inside it, and compares the extension exactly,
// so a name ending in .PCAP is left out.
std::vector<fs::path> captureFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCapturesDir)) {
    if (entry.path().extension() == ".pcap" || entry.path().extension() == ".pcapng") {
      files.push_back(entry.path());
    }
  }
  // A directory is listed in no defined order; sorting makes each run visit the files in the same
  // one.
  std::sort(files.begin(), files.end());
  return files;
}

class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCapturesDir)) {
      GTEST_SKIP() << "no capture files at " << kCapturesDir << "; skipping the tests over them";
    }
  }
};

// Nothing is known in advance about these frames, so only rules that hold for any traffic are
// checked: decoding and formatting finish, address texts keep to their bound, and a transport
// layer comes with an IP version.
TEST_F(CaptureFiles, EveryFrameDecodesAndFormats) {
  std::size_t frames = 0;
  for (const fs::path& file : captureFiles()) {
    SCOPED_TRACE(file.filename().string());
    forEachFrame(file, [&](const CaptureFrame& frame) {
      ++frames;
      const DecodedPacket packet = decode(frame.bytes, frame.linkType);
      SummaryTexts texts;
      const Expected summary = summarize(packet, texts);
      EXPECT_LE(summary.srcIp.size(), kMaxIpText);
      if (packet.transport != Transport::None) {
        EXPECT_NE(packet.ipVersion, 0);
      }
    });
  }
  // With no frames the loop above checks nothing and would pass, so the count has to be checked as
  // well.
  EXPECT_GT(frames, 0u) << "the capture folder holds no frames";
}

// Link types the decoder does not understand, and USB, never give an IP
// layer, whatever their frames happen to contain.
TEST_F(CaptureFiles, FramesOfOtherLinkTypesHaveNoNetworkLayer) {
  for (const char* name : {"arcnet-rfc1201-arp-icmp-http.pcap", "bgp-aigp.pcap", "HDLC.pcap",
                           "ipoib.pcap", "libpcap-http_PPI.pcap", "LINKTYPE_IPV4.pcap",
                           "LINKTYPE_IPV6.pcap", "nflog.pcap", "synth-usb.pcap"}) {
    SCOPED_TRACE(name);
    std::size_t frames = 0;
    // The file's own link type is passed on with each frame, so the result depends on how the
    // decoder treats that type and not on the file's name.
    forEachFrame(kCapturesDir / name, [&](const CaptureFrame& frame) {
      ++frames;
      EXPECT_EQ(decode(frame.bytes, frame.linkType).ipVersion, 0);
    });
    EXPECT_GT(frames, 0u);
  }
}

// Fields left out of `expected` stay empty or 0 and are compared too. A row with only MAC and IP
// addresses therefore demands that no transport is found and that both ports are 0.
struct FileCase {
  const char* file;
  std::size_t frame;  // index in the file, from 0
  Expected expected;
};

// GoogleTest shows this text for the parameter, so a failing row is named by file and frame
// instead of a dump of its members.
void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.file << " #" << c.frame;
}

// Frames checked by hand against their bytes.
const FileCase kFileCases[] = {
    {"synth-eth-encaps.pcap",
     0,
     {kSrcMacText, kDstMacText, "192.0.2.10", "198.51.100.7", "TCP", 51000, 443}},
    {"synth-eth-encaps.pcap", 28, {kSrcMacText, kDstMacText, "2001:db8::10", "2001:db8::1:0:0:1"}},
    {"synth-eth-encaps.pcap",
     55,
     {kSrcMacText, kDstMacText, "192.0.2.1", "198.51.100.200", "UDP", 5353, 5353}},
    {"synth-eth-encaps.pcap",
     59,
     {kSrcMacText, kDstMacText, "1::2:0:0:3:4", "0:0:1::1:0", "UDP", 5353, 5353}},
    // One hundred IPv6 extension headers, atomic fragments among them.
    {"libpcap-ipv6_ext_headers.pcap",
     0,
     {"00:00:00:00:00:01", "00:00:00:00:00:02", "2001:db8::1", "2001:db8::2", "UDP", 12345, 54321}},
    // A large offloaded segment whose IPv6 payload length is 0.
    {"bigtcp-ipv6.pcap",
     0,
     {"d4:af:f7:db:48:97", "b8:ce:f6:04:8b:14", "2604:1380:4091:ce00::b", "2604:1380:4091:ce00::d",
      "TCP", 43267, 41219}},
    {"ieee802.11_htc.pcap", 0, {{}, {}, "0.0.0.0", "255.255.255.255", "UDP", 68, 67}},
    {"wccp_redirect_gre.pcap",
     0,
     {"00:0f:35:3a:ab:40", "00:14:5e:28:99:a8", "10.254.127.194", "10.254.214.82", "TCP", 1291,
      445}},
    // A TCP header of 12 bytes still counts, without its ports.
    {"tcp_header_heapoverflow.pcap",
     0,
     {"30:30:30:30:30:30", "30:30:30:30:30:30", "48.48.48.48", "48.48.48.48", "TCP"}},
    {"synth-null.pcap", 1, {{}, {}, "192.0.2.10", "198.51.100.7", "TCP", 51000, 443}},
    {"synth-null.pcap", 16, {}},
    {"synth-radiotap.pcap", 1, {{}, {}, "2001:db8::10", "2001:db8::1:0:0:1", "UDP", 5353, 53}},
};

// A parameterised test needs this other base class, so the folder check is repeated here; without
// it each row would fail where the folder is absent.
class CaptureFileFrame : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCapturesDir)) {
      GTEST_SKIP() << "no capture files at " << kCapturesDir << "; skipping the tests over them";
    }
  }
};

TEST_P(CaptureFileFrame, DecodesAsCheckedByHand) {
  const FileCase& c = GetParam();
  std::size_t index = 0;
  bool found = false;
  forEachFrame(kCapturesDir / c.file, [&](const CaptureFrame& frame) {
    // The file can only be read from its start, so frames before and after the wanted one are
    // visited and ignored. Frame 28 is reached on the 29th call, as the index is compared before
    // it is raised.
    if (index++ != c.frame) return;
    found = true;
    SummaryTexts texts;
    EXPECT_EQ(summarize(decode(frame.bytes, frame.linkType), texts), c.expected);
  });
  // An index beyond the end of the file would otherwise compare nothing and pass.
  EXPECT_TRUE(found) << c.file << " has no frame " << c.frame;
}

INSTANTIATE_TEST_SUITE_P(Regressions, CaptureFileFrame, ::testing::ValuesIn(kFileCases));

}  // namespace
}  // namespace hostloom::decode::testing
