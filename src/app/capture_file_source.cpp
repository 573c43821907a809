#include "app/capture_file_source.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "capture/file_replay.hpp"
#include "capture/packet_batcher.hpp"
#include "common/log.hpp"
#include "graph/graph.hpp"

namespace hostloom::app {
namespace {

using Kind = CaptureOutcome::Kind;

std::string fileName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

}  // namespace

Result<std::unique_ptr<CaptureFileSource>> CaptureFileSource::open(const std::string& path,
                                                                   bool paced) {
  Result<std::unique_ptr<capture::CaptureHandle>> opened = capture::CaptureHandle::openFile(path);
  if (!opened) return failure(opened.error());
  auto source = std::make_unique<CaptureFileSource>(path, std::move(*opened), paced);
  if (paced) {
    // The page tells how far a paced reading is against the whole file.
    const Result<capture::FileExtent> extent = capture::measureCaptureFile(path);
    if (!extent) return failure(extent.error());
    source->progress_.expect(extent->frames, extent->span);
  }
  return source;
}

CaptureFileSource::CaptureFileSource(std::string path, std::unique_ptr<capture::CaptureHandle> file,
                                     bool paced)
    : path_(std::move(path)), name_(fileName(path_)), file_(std::move(file)), paced_(paced) {}

void CaptureFileSource::readInto(graph::Graph& g, names::NameSink* names, const RecordTap& tap,
                                 std::function<void(std::int64_t)> secondStarts) {
  logf("Reading capture file {} {}", path_,
       paced_ ? "at the pace it was captured" : "as fast as it decodes");
  counters_.start(name_, capture::CaptureCounters::Clock::now());
  capture::PacketBatcher batcher([&g, &tap](std::span<const PacketInfo> batch) {
    g.ProcessPacketBatch(batch);
    if (tap) tap(batch);
  });
  const capture::ReplayOutcome outcome = capture::replayCaptureFile(
      *file_, batcher, {paced_, &counters_, &progress_, names, std::move(secondStarts)});
  file_.reset();
  if (!outcome.read) {
    logf("Warning: Capture file {} could not be read past frame {}: {}", path_, outcome.frames,
         outcome.read.error());
  }
  logf("Capture file read: {} ({} frames, {} records)", path_, outcome.frames, outcome.records);
}

CaptureOutcome CaptureFileSource::take(const InterfaceSwitch& request) const {
  if (request.description == name_) return {};
  return {Kind::Refused, fmt::format("No such interface: {}", request.description)};
}

CaptureOutcome CaptureFileSource::take(const FilterChange& change) {
  if (change.expression.empty()) return {};  // there is none to remove
  return {Kind::Refused,
          "A capture file is shown as it was captured: capture filters apply to live capture "
          "only"};
}

server::InterfaceSelector CaptureFileSource::selector() {
  return {
      .list = [this]() -> Result<std::vector<std::string>> {
        return std::vector<std::string>{name_};
      },
      .request =
          [this](const CaptureRequest& request, const CaptureReply& reply) {
            reply(std::visit([this](const auto& r) { return this->take(r); }, request));
          },
      .filterInForce = [] { return std::string(); },
      .stats =
          [this] {
            CaptureStats stats = counters_.snapshot(capture::CaptureCounters::Clock::now());
            stats.file = progress_.snapshot();
            return stats;
          },
      // The file is the one interface, shown from start to end.
      .captured = [this] { return std::optional<std::string>(name_); },
  };
}

}  // namespace hostloom::app
