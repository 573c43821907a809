#include "replay/replay.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include "capture/capture_handle.hpp"
#include "capture/file_frames.hpp"
#include "capture/file_replay.hpp"
#include "capture/frame_intake.hpp"
#include "capture/packet_batcher.hpp"
#include "common/address_text.hpp"
#include "common/tick_plan.hpp"
#include "graph/graph.hpp"
#include "names/name_table.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::replay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrainPeriod = std::chrono::milliseconds(200);

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls onFrame(frame, linkType) for every frame of the file, read as live
// capture reads its device.
template <typename OnFrame>
Result<void> forEachFrame(const std::string& path, OnFrame&& onFrame) {
  Result<std::unique_ptr<capture::CaptureHandle>> opened = capture::CaptureHandle::openFile(path);
  if (!opened) return failure(opened.error());
  capture::CaptureHandle& file = **opened;
  const decode::LinkType linkType = file.linkType();
  const Result<void> read = capture::forEachFrame(
      file,
      [&](std::span<const std::byte> frame, const pcap_pkthdr&) { onFrame(frame, linkType); });
  if (!read) return failure(path + ": " + read.error());
  return {};
}

// Drains the graph's journal every 200 ms on its own thread, on the server's
// delta task schedule, and drops what it took.
class JournalDrain {
 public:
  explicit JournalDrain(graph::Graph& graph)
      : thread_([&graph](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          const Clock::time_point first = Clock::now() + kDrainPeriod;
          TickPlan plan{first, first};
          std::unique_lock lock(mutex);
          for (;;) {
            wake.wait_until(lock, stop, plan.fireAt, [] { return false; });
            if (stop.stop_requested()) return;
            graph.GetAndClearDeltas();
            plan = planNextTick(plan.due, kDrainPeriod, Clock::now());
          }
        }) {}

 private:
  std::jthread thread_;
};

// The pipeline into `graph`, which must be empty; host names into `names`,
// when given.
Result<Summary> foldInto(graph::Graph& graph, const std::string& path,
                         names::NameTable* names = nullptr) {
  Summary summary;
  capture::PacketBatcher batcher(
      [&graph](std::span<const PacketInfo> batch) { graph.ProcessPacketBatch(batch); });
  const Clock::time_point start = Clock::now();
  Result<std::unique_ptr<capture::CaptureHandle>> opened = capture::CaptureHandle::openFile(path);
  if (!opened) return failure(opened.error());
  std::optional<JournalDrain> drain(std::in_place, graph);
  capture::ReplaySettings settings;
  settings.names = names;
  const capture::ReplayOutcome outcome = capture::replayCaptureFile(**opened, batcher, settings);
  // The clock stops once the last frame is in the graph. What the journal
  // still holds is drained afterwards: on a live link that work falls to the
  // drain thread like every other period's, never to the reading thread.
  summary.seconds = secondsSince(start);
  drain.reset();
  graph.GetAndClearDeltas();
  if (!outcome.read) return failure(path + ": " + outcome.read.error());
  summary.frames = outcome.frames;
  summary.records = outcome.records;
  summary.nodes = graph.nodeCount();
  summary.edges = graph.edgeCount();
  if (names != nullptr) summary.names = names->size();
  return summary;
}

}  // namespace

Result<Summary> runPipeline(const std::string& path, bool readNames) {
  graph::Graph graph;
  names::NameTable names;
  return foldInto(graph, path, readNames ? &names : nullptr);
}

Result<Summary> printGraph(const std::string& path, std::FILE* out,
                           const server::json::Additions& additions) {
  graph::Graph graph;
  Result<Summary> summary = foldInto(graph, path);
  if (!summary) return summary;
  std::string body;
  server::json::writeSnapshot(body, graph.CopySnapshot(), additions);
  std::fwrite(body.data(), 1, body.size(), out);
  return summary;
}

Result<Summary> readFloor(const std::string& path) {
  Summary summary;
  unsigned char touched = 0;
  const Clock::time_point start = Clock::now();
  const Result<void> read = forEachFrame(path, [&](std::span<const std::byte> frame, int) {
    ++summary.frames;
    if (!frame.empty()) touched ^= static_cast<unsigned char>(frame[0]);
  });
  summary.seconds = secondsSince(start);
  // Keeps the reads from being optimised away.
  volatile unsigned char sink = touched;
  (void)sink;
  if (!read) return failure(read.error());
  return summary;
}

Result<Summary> printRecords(const std::string& path, std::FILE* out) {
  Summary summary;
  PacketInfo record;
  fmt::memory_buffer line;
  // Records as capture makes them; what it counts and the names are not shown.
  capture::CaptureCounters uncounted;
  capture::FrameIntake intake(uncounted, nullptr, names::WhenBehind::Wait);
  const Result<void> read = forEachFrame(path, [&](std::span<const std::byte> frame, int linkType) {
    ++summary.frames;
    if (!intake.take(frame, linkType, record)) return;
    ++summary.records;
    line.clear();
    fmt::format_to(std::back_inserter(line), "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", summary.frames,
                   ipText(record.SrcIP), ipText(record.DstIP), macText(record.SrcMAC),
                   macText(record.DstMAC), protocolName(record.Protocol), record.SrcPort,
                   record.DstPort);
    std::fwrite(line.data(), 1, line.size(), out);
  });
  if (!read) return failure(read.error());
  return summary;
}

void printSummary(const Summary& summary, std::FILE* out) {
  const double rate =
      summary.seconds > 0 ? static_cast<double>(summary.frames) / summary.seconds : 0;
  fmt::print(out,
             "frames: {}\nrecords: {}\nnodes: {}\nedges: {}\nseconds: {:.6f}\n"
             "frames per second: {:.0f}\n",
             summary.frames, summary.records, summary.nodes, summary.edges, summary.seconds, rate);
  if (summary.names) fmt::print(out, "names: {}\n", *summary.names);
}

}  // namespace hostloom::replay
