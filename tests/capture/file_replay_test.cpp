#include "capture/file_replay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/address_text.hpp"

namespace hostloom::capture {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

const std::string kEthernetHead("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01", 12);

// IPv4 UDP from 10.0.0.1 to 10.0.0.2, port 53.
std::string udpFrame() {
  return kEthernetHead + std::string(
                             "\x08\x00\x45\x00\x00\x1c\x00\x00\x00\x00\x40\x11\x00\x00"
                             "\x0a\x00\x00\x01\x0a\x00\x00\x02\x9c\x40\x00\x35\x00\x08\x00\x00",
                             30);
}

std::string arpFrame() {
  return kEthernetHead + std::string("\x08\x06", 2) + std::string(28, '\0');
}

struct Frame {
  std::uint64_t at;  // microseconds into the file
  std::string bytes;
};

// A classic pcap of Ethernet frames; `cutBytes` leaves the last frame short.
fs::path writeCapture(const std::string& name, const std::vector<Frame>& frames,
                      std::size_t cutBytes = 0) {
  std::string file;
  put32(file, 0xa1b2c3d4);
  file += std::string("\x02\x00\x04\x00", 4);
  for (std::uint32_t field : {0u, 0u, 65535u, 1u}) put32(file, field);
  for (const Frame& frame : frames) {
    put32(file, static_cast<std::uint32_t>(1'700'000'000 + frame.at / 1'000'000));
    put32(file, static_cast<std::uint32_t>(frame.at % 1'000'000));
    put32(file, static_cast<std::uint32_t>(frame.bytes.size()));
    put32(file, static_cast<std::uint32_t>(frame.bytes.size()));
    file += frame.bytes;
  }
  file.resize(file.size() - cutBytes);
  const fs::path path = fs::temp_directory_path() / ("hostloom-file-replay-" + name + ".pcap");
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// A pcapng of Ethernet frames, each stamped with a raw 64-bit count of
// microseconds since 1970, as the format allows.
fs::path writePcapng(const std::string& name, const std::vector<std::uint64_t>& stamps) {
  std::string file;
  put32(file, 0x0a0d0d0a);  // section header
  put32(file, 28);
  put32(file, 0x1a2b3c4d);
  put16(file, 1);
  put16(file, 0);
  put32(file, 0xffffffff);  // section length unknown
  put32(file, 0xffffffff);
  put32(file, 28);
  put32(file, 1);  // interface: Ethernet, default microsecond stamps
  put32(file, 20);
  put16(file, 1);
  put16(file, 0);
  put32(file, 65535);
  put32(file, 20);
  const std::string frame = udpFrame();
  const std::size_t padded = (frame.size() + 3) / 4 * 4;
  for (const std::uint64_t stamp : stamps) {
    put32(file, 6);  // enhanced packet
    put32(file, static_cast<std::uint32_t>(32 + padded));
    put32(file, 0);
    put32(file, static_cast<std::uint32_t>(stamp >> 32));
    put32(file, static_cast<std::uint32_t>(stamp));
    put32(file, static_cast<std::uint32_t>(frame.size()));
    put32(file, static_cast<std::uint32_t>(frame.size()));
    file += frame + std::string(padded - frame.size(), '\0');
    put32(file, static_cast<std::uint32_t>(32 + padded));
  }
  const fs::path path = fs::temp_directory_path() / ("hostloom-file-replay-" + name + "-" +
                                                     std::to_string(::getpid()) + ".pcapng");
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

struct Folded {
  ReplayOutcome outcome;
  std::vector<PacketInfo> records;
  CaptureStats stats;
  FileReading reading;
};

Folded fold(const fs::path& path) {
  Folded folded;
  auto file = CaptureHandle::openFile(path.string());
  EXPECT_TRUE(file) << file.error();
  if (!file) return folded;
  PacketBatcher batcher([&folded](std::span<const PacketInfo> batch) {
    folded.records.insert(folded.records.end(), batch.begin(), batch.end());
  });
  CaptureCounters counters;
  counters.start("file", CaptureCounters::Clock::now());
  ReplayProgress progress;
  folded.outcome = replayCaptureFile(**file, batcher, {false, &counters, &progress});
  folded.stats = counters.snapshot(CaptureCounters::Clock::now());
  folded.reading = progress.snapshot();
  fs::remove(path);
  return folded;
}

TEST(FileReplayTest, EveryFrameIsCountedAndEveryRecordReachesTheSink) {
  std::vector<Frame> frames;
  for (std::uint64_t i = 0; i < 250; ++i) frames.push_back({i * 10'000, udpFrame()});
  frames.push_back({2'500'000, arpFrame()});
  const Folded folded = fold(writeCapture("counted", frames));
  EXPECT_TRUE(folded.outcome.read);
  EXPECT_EQ(folded.outcome.frames, 251u);
  EXPECT_EQ(folded.outcome.records, 250u);
  EXPECT_EQ(folded.outcome.span, microseconds(2'500'000));
  ASSERT_EQ(folded.records.size(), 250u);
  EXPECT_EQ(ipText(folded.records.front().SrcIP), "10.0.0.1");
  EXPECT_EQ(folded.records.front().DstPort, 53);
  EXPECT_EQ(folded.stats.framesRead, 251u);
  EXPECT_EQ(folded.stats.recordsQueued, 250u);
  EXPECT_EQ(folded.stats.ignored.icmpArp, 1u);
  EXPECT_TRUE(folded.reading.done);
  EXPECT_EQ(folded.reading.frames, 251u);
  EXPECT_DOUBLE_EQ(folded.reading.seconds, 2.5);
  EXPECT_DOUBLE_EQ(folded.reading.secondsRead, 2.5);
  EXPECT_EQ(folded.reading.error, "");
}

TEST(FileReplayTest, AFileCutShortKeepsWhatWasReadAndSaysWhy) {
  const Folded folded =
      fold(writeCapture("cut", {{0, udpFrame()}, {1'000'000, udpFrame()}}, /*cutBytes=*/5));
  ASSERT_FALSE(folded.outcome.read);
  EXPECT_NE(folded.outcome.read.error().find("truncated"), std::string::npos);
  EXPECT_EQ(folded.outcome.frames, 1u);
  EXPECT_EQ(folded.records.size(), 1u);
  EXPECT_TRUE(folded.reading.done);
  EXPECT_EQ(folded.reading.frames, 1u);
  EXPECT_EQ(folded.reading.error, folded.outcome.read.error());
}

TEST(FileReplayTest, FramesStampedBeforeTheFirstCountFromTheStart) {
  const Folded folded = fold(writeCapture(
      "unordered", {{1'000'000, udpFrame()}, {0, udpFrame()}, {3'000'000, arpFrame()}}));
  EXPECT_EQ(folded.outcome.span, microseconds(2'000'000));
  EXPECT_EQ(folded.records.size(), 2u);
}

// Stamps far past any real time end the fold cleanly, with a span that is
// still a span: nothing overflows on the way.
TEST(FileReplayTest, StampsAtTheEdgesOfTimeAreFoldedWithoutOverflow) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> stamps;
  };
  const std::vector<Case> cases = {
      {"Latest", {0, ~std::uint64_t{0}}},
      {"LatestFirst", {~std::uint64_t{0}, 0, 1}},
      {"PastSignedMicroseconds", {std::uint64_t{1} << 63, 5}},
      {"FarApart", {1, std::uint64_t{9'300'000'000'000} * 1'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folded folded = fold(writePcapng(c.name, c.stamps));
    EXPECT_TRUE(folded.outcome.read);
    EXPECT_EQ(folded.outcome.frames, c.stamps.size());
    EXPECT_EQ(folded.records.size(), c.stamps.size());
    EXPECT_GE(folded.outcome.span, microseconds(0));
  }
}

TEST(FileReplayTest, MeasuringCountsFramesAndTheirSpan) {
  const fs::path path = writeCapture("measured", {{0, udpFrame()}, {750'000, arpFrame()}});
  const Result<FileExtent> extent = measureCaptureFile(path.string());
  fs::remove(path);
  ASSERT_TRUE(extent) << extent.error();
  EXPECT_EQ(extent->frames, 2u);
  EXPECT_EQ(extent->span, microseconds(750'000));
  const Result<FileExtent> missing = measureCaptureFile("/nonexistent/hostloom.pcap");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("/nonexistent/hostloom.pcap: ")) << missing.error();
}

}  // namespace
}  // namespace hostloom::capture
