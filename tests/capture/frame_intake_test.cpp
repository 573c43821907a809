#include "capture/frame_intake.hpp"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_handle.hpp"
#include "capture/capture_loop.hpp"
#include "capture/file_replay.hpp"
#include "capture/packet_batcher.hpp"
#include "raw_frame_sender.hpp"
#include "veth_pair.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCapturesDir{HOSTLOOM_CAPTURES_DIR};
constexpr int kEthernet = 1;                 // libpcap's link type number
constexpr std::size_t kEthernetHeader = 14;  // a shorter frame would be padded when sent
constexpr int kVethMtu = 65535;

struct Frame {
  pcap_pkthdr header;
  std::vector<std::byte> bytes;
};

// The Ethernet frames of `file`; none for a file of another link type.
std::vector<Frame> ethernetFrames(const fs::path& file) {
  char error[PCAP_ERRBUF_SIZE] = {};
  std::unique_ptr<pcap_t, decltype(&pcap_close)> handle(pcap_open_offline(file.c_str(), error),
                                                        &pcap_close);
  std::vector<Frame> frames;
  if (!handle || pcap_datalink(handle.get()) != kEthernet) return frames;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(handle.get(), &header, &data) == 1) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    frames.push_back({*header, std::vector<std::byte>(first, first + header->caplen)});
  }
  return frames;
}

void writeCaptureFile(const fs::path& path, const std::vector<Frame>& frames) {
  std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(pcap_open_dead(kEthernet, 262144),
                                                      &pcap_close);
  pcap_dumper_t* dumper = pcap_dump_open(dead.get(), path.c_str());
  ASSERT_NE(dumper, nullptr) << pcap_geterr(dead.get());
  for (const Frame& frame : frames) {
    pcap_dump(reinterpret_cast<u_char*>(dumper), &frame.header,
              reinterpret_cast<const u_char*>(frame.bytes.data()));
  }
  pcap_dump_close(dumper);
}

std::string hardwareAddress(const std::string& device) {
  std::ifstream in("/sys/class/net/" + device + "/address");
  std::string address;
  in >> address;
  return address;
}

// Removed when the test ends, however it ends.
struct TemporaryFile {
  fs::path path;
  ~TemporaryFile() { fs::remove(path); }
};

struct Outcome {
  std::vector<PacketInfo> records;
  CaptureStats stats;
};

Outcome replay(const fs::path& path) {
  Outcome outcome;
  CaptureCounters counters;
  counters.start("file", CaptureCounters::Clock::now());
  PacketBatcher batcher([&](std::span<const PacketInfo> batch) {
    outcome.records.insert(outcome.records.end(), batch.begin(), batch.end());
  });
  auto file = CaptureHandle::openFile(path.string());
  EXPECT_TRUE(file) << (file ? "" : file.error());
  if (!file) return outcome;
  (void)replayCaptureFile(**file, batcher, {.counters = &counters});
  outcome.stats = counters.snapshot(CaptureCounters::Clock::now());
  return outcome;
}

// Live capture on a veth of the test's own. The kernel's own frames on the
// link (neighbour discovery, multicast reports, answers of the far end) come
// from one of the pair's two hardware addresses and are filtered out, so the
// loop sees exactly the frames the test sends.
class LiveVeth {
 public:
  LiveVeth() {
    // Both ends: the far end drops what exceeds its own, after the capture
    // saw it leave.
    for (const std::string& end : {veth_.name(), veth_.peer()}) {
      testing::runIp("link set dev " + end + " mtu " + std::to_string(kVethMtu));
    }
    const CaptureFilter notTheKernels{"not ether src " + hardwareAddress(veth_.name()) +
                                          " and not ether src " + hardwareAddress(veth_.peer()),
                                      std::nullopt};
    loop_ = std::thread([this, notTheKernels] {
      startPacketCapture(requestChan_, records_,
                         {.initialDevice = veth_.name(),
                          .interfaces = interfaces_,
                          .filter = notTheKernels,
                          .counters = &counters_});
    });
    collector_ = std::thread([this] {
      PacketInfo in;
      while (records_.receive(in) == PacketInfoChan::Received::Record) {
        std::lock_guard lock(mutex_);
        collected_.push_back(in);
      }
    });
  }
  ~LiveVeth() {
    requestChan_.close();
    records_.close();
    loop_.join();
    collector_.join();
  }

  bool capturing() {
    return testing::waitUntil([&] {
      return counters_.snapshot(CaptureCounters::Clock::now()).interface == veth_.name();
    });
  }
  const std::string& device() const { return veth_.name(); }

  // What was captured since the last call, once `frames` more were read and
  // every record they gave arrived.
  Outcome takeAfter(std::uint64_t frames) {
    const std::uint64_t readBefore = framesRead_;
    const bool arrived = testing::waitUntil(
        [&] {
          const CaptureStats stats = counters_.snapshot(CaptureCounters::Clock::now());
          std::lock_guard lock(mutex_);
          const IgnoredFrames& left = stats.ignored;
          const std::uint64_t leftOut = left.noNetworkLayer + left.noTransportLayer +
                                        left.fragment + left.icmpArp + left.decoderError;
          // Every frame read is queued as a record or left out; a record
          // may wait in the loop's run for a moment after its frame.
          return stats.framesRead >= readBefore + frames &&
                 stats.recordsQueued + leftOut == stats.framesRead &&
                 collected_.size() + recordsTaken_ == stats.recordsQueued;
        },
        20s);
    EXPECT_TRUE(arrived);
    Outcome outcome;
    const CaptureStats now = counters_.snapshot(CaptureCounters::Clock::now());
    outcome.stats = since(now, seen_);
    seen_ = now;
    framesRead_ = now.framesRead;
    std::lock_guard lock(mutex_);
    outcome.records.swap(collected_);
    recordsTaken_ += outcome.records.size();
    return outcome;
  }

 private:
  static CaptureStats since(const CaptureStats& now, const CaptureStats& before) {
    CaptureStats d;
    d.framesRead = now.framesRead - before.framesRead;
    d.recordsQueued = now.recordsQueued - before.recordsQueued;
    d.ignored.noNetworkLayer = now.ignored.noNetworkLayer - before.ignored.noNetworkLayer;
    d.ignored.noTransportLayer = now.ignored.noTransportLayer - before.ignored.noTransportLayer;
    d.ignored.fragment = now.ignored.fragment - before.ignored.fragment;
    d.ignored.icmpArp = now.ignored.icmpArp - before.ignored.icmpArp;
    d.ignored.decoderError = now.ignored.decoderError - before.ignored.decoderError;
    return d;
  }

  testing::VethPair veth_;
  InterfaceTable interfaces_{InterfaceMap{}};
  CaptureCounters counters_;
  CaptureRequestChan requestChan_;
  PacketInfoChan records_;
  std::mutex mutex_;
  std::vector<PacketInfo> collected_;
  std::size_t recordsTaken_ = 0;
  std::uint64_t framesRead_ = 0;
  CaptureStats seen_;
  std::thread loop_;
  std::thread collector_;
};

void expectSameCounts(const CaptureStats& live, const CaptureStats& file) {
  EXPECT_EQ(live.framesRead, file.framesRead);
  EXPECT_EQ(live.recordsQueued, file.recordsQueued);
  EXPECT_EQ(live.ignored.noNetworkLayer, file.ignored.noNetworkLayer);
  EXPECT_EQ(live.ignored.noTransportLayer, file.ignored.noTransportLayer);
  EXPECT_EQ(live.ignored.fragment, file.ignored.fragment);
  EXPECT_EQ(live.ignored.icmpArp, file.ignored.icmpArp);
  EXPECT_EQ(live.ignored.decoderError, file.ignored.decoderError);
}

// Every Ethernet capture file's frames, sent on a link of the test's own
// while the capture loop captures there, make the records and counts the
// same frames make when read from a file. The frames a link cannot carry
// as they are (shorter than an Ethernet header) are left out of both.
TEST(FrameIntakeTest, LiveCaptureAndAFileGiveTheSameRecordsAndCountsOnEveryCapture) {
  if (!fs::is_directory(kCapturesDir)) {
    GTEST_SKIP() << "no capture files at " << kCapturesDir << "; skipping the tests over them";
  }
  LiveVeth live;
  ASSERT_TRUE(live.capturing());
  testing::RawFrameSender sender(live.device());
  const TemporaryFile sent{fs::temp_directory_path() /
                           ("hostloom-intake-" + std::to_string(::getpid()) + ".pcap")};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCapturesDir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::size_t filesCompared = 0;
  for (const fs::path& file : files) {
    std::vector<Frame> frames = ethernetFrames(file);
    std::erase_if(frames, [](const Frame& f) { return f.bytes.size() < kEthernetHeader; });
    if (frames.empty()) continue;
    SCOPED_TRACE(file.filename().string());
    std::vector<Frame> carried;
    for (Frame& frame : frames) {
      if (sender.send(frame.bytes)) carried.push_back(std::move(frame));
    }
    const Outcome fromLink = live.takeAfter(carried.size());
    writeCaptureFile(sent.path, carried);
    const Outcome fromFile = replay(sent.path);
    expectSameCounts(fromLink.stats, fromFile.stats);
    ASSERT_EQ(fromLink.records.size(), fromFile.records.size());
    const auto [live, read] = std::ranges::mismatch(fromLink.records, fromFile.records);
    EXPECT_EQ(live, fromLink.records.end())
        << "the records differ from record " << (live - fromLink.records.begin()) << " on";
    ++filesCompared;
  }
  EXPECT_GT(filesCompared, 0u);
}

}  // namespace
}  // namespace hostloom::capture
