#include "replay/replay.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include "capture/packet_batcher.hpp"
#include "capture/pcap_api.hpp"
#include "capture/to_packet_info.hpp"
#include "decode/decoded_packet.hpp"
#include "graph/graph.hpp"

namespace hostloom::replay {
namespace {

using Clock = std::chrono::steady_clock;

// libpcap reads a file 4 KiB at a time; a large stdio buffer makes reading
// cost far less than decoding.
constexpr std::size_t kFileBufferBytes = 1 << 20;
constexpr auto kDrainPeriod = std::chrono::milliseconds(200);
// Reading the clock once per frame would cost more than the batching.
constexpr std::uint64_t kFramesPerClockRead = 256;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls onFrame(frame, linkType) for every frame; returns the error text,
// empty once the file ended cleanly.
template <typename OnFrame>
std::string forEachFrame(const std::string& path, OnFrame&& onFrame) {
  capture::pcapi::OfflineFile file = capture::pcapi::openOffline(path, kFileBufferBytes);
  if (!file.handle) return file.error;
  const decode::LinkType linkType = capture::pcapi::datalink(file.handle.get());
  for (;;) {
    const pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    const int result = capture::pcapi::nextEx(file.handle.get(), &header, &data);
    if (result == 1) {
      onFrame(std::span(reinterpret_cast<const std::byte*>(data), header->caplen), linkType);
    } else if (result == capture::pcapi::kNoMoreFrames) {
      return {};
    } else {
      return path + ": " + capture::pcapi::lastError(file.handle.get());
    }
  }
}

// Drains the graph's journal every 200 ms on its own thread, as the server's
// delta task does, and drops what it took.
class JournalDrain {
 public:
  explicit JournalDrain(graph::Graph& graph)
      : thread_([&graph](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          auto next = Clock::now() + kDrainPeriod;
          std::unique_lock lock(mutex);
          for (;;) {
            wake.wait_until(lock, stop, next, [] { return false; });
            if (stop.stop_requested()) return;
            graph.GetAndClearDeltas();
            next += kDrainPeriod;
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

Outcome runPipeline(const std::string& path) {
  Outcome outcome;
  Summary& summary = outcome.summary;
  graph::Graph graph;
  capture::PacketBatcher batcher(
      [&graph](std::span<const PacketInfo> batch) { graph.ProcessPacketBatch(batch); });
  const Clock::time_point start = Clock::now();
  capture::PeriodicTicker ticker(capture::kBatchPeriod, start);
  std::optional<JournalDrain> drain(std::in_place, graph);
  outcome.error = forEachFrame(path, [&](std::span<const std::byte> frame, int linkType) {
    if (capture::toPacketInfo(decode::decode(frame, linkType), batcher.freeSlot())) {
      ++summary.records;
      batcher.commit();
    }
    if (++summary.frames % kFramesPerClockRead != 0) return;
    if (ticker.take(Clock::now())) batcher.tick();
  });
  batcher.tick();
  // The clock stops once the last frame is in the graph. What the journal
  // still holds is drained afterwards: on a live link that work falls to the
  // drain thread like every other period's, never to the reading thread.
  summary.seconds = secondsSince(start);
  drain.reset();
  graph.GetAndClearDeltas();
  summary.nodes = graph.nodeCount();
  summary.edges = graph.edgeCount();
  return outcome;
}

Outcome readFloor(const std::string& path) {
  Outcome outcome;
  unsigned char touched = 0;
  const Clock::time_point start = Clock::now();
  outcome.error = forEachFrame(path, [&](std::span<const std::byte> frame, int) {
    ++outcome.summary.frames;
    if (!frame.empty()) touched ^= static_cast<unsigned char>(frame[0]);
  });
  outcome.summary.seconds = secondsSince(start);
  // Keeps the reads from being optimised away.
  volatile unsigned char sink = touched;
  (void)sink;
  return outcome;
}

Outcome printRecords(const std::string& path, std::FILE* out) {
  Outcome outcome;
  PacketInfo record;
  fmt::memory_buffer line;
  outcome.error = forEachFrame(path, [&](std::span<const std::byte> frame, int linkType) {
    ++outcome.summary.frames;
    if (!capture::toPacketInfo(decode::decode(frame, linkType), record)) return;
    ++outcome.summary.records;
    line.clear();
    fmt::format_to(std::back_inserter(line), "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n",
                   outcome.summary.frames, record.SrcIP, record.DstIP, record.SrcMAC, record.DstMAC,
                   record.Protocol, record.SrcPort, record.DstPort);
    std::fwrite(line.data(), 1, line.size(), out);
  });
  return outcome;
}

void printSummary(const Summary& summary, std::FILE* out) {
  const double rate =
      summary.seconds > 0 ? static_cast<double>(summary.frames) / summary.seconds : 0;
  fmt::print(out,
             "frames: {}\nrecords: {}\nnodes: {}\nedges: {}\nseconds: {:.6f}\n"
             "frames per second: {:.0f}\n",
             summary.frames, summary.records, summary.nodes, summary.edges, summary.seconds, rate);
}

}  // namespace hostloom::replay
