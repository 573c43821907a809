#include "capture/file_replay.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "capture/file_frames.hpp"
#include "capture/frame_intake.hpp"

namespace hostloom::capture {
namespace {

using Clock = std::chrono::steady_clock;
using FileTime = ReplayProgress::FileTime;

// Reading the clock once per frame would cost more than the batching.
constexpr std::uint64_t kFramesPerClockRead = 256;

// A file may stamp a frame with any 64-bit time (pcapng counts units since
// 1970 in 64 bits): clamped to about 146,000 years either way, a stamp and
// the difference of any two still fit in microseconds.
constexpr std::int64_t kLatestSecond =
    std::numeric_limits<FileTime::rep>::max() / 1'000'000 / 2 - 1;

FileTime captureTime(const pcap_pkthdr& header) {
  const auto seconds = std::clamp<std::int64_t>(header.ts.tv_sec, -kLatestSecond, kLatestSecond);
  const auto micros = std::clamp<std::int64_t>(header.ts.tv_usec, -999'999, 999'999);
  return FileTime(seconds * 1'000'000 + micros);
}

// The file's own time, counted from its first frame. A frame stamped before
// the first counts as at the start: files from merged captures are not always
// in order.
class FileClock {
 public:
  FileTime sinceFirst(const pcap_pkthdr& header) {
    const FileTime at = captureTime(header);
    if (!first_) first_ = at;
    latest_ = std::max(latest_, at - *first_);
    return std::max(at - *first_, FileTime::zero());
  }
  FileTime latest() const { return latest_; }

 private:
  std::optional<FileTime> first_;
  FileTime latest_{0};
};

class Replay {
 public:
  Replay(PacketBatcher& batcher, const ReplaySettings& settings, decode::LinkType linkType)
      : batcher_(batcher),
        settings_(settings),
        counters_(settings.counters ? *settings.counters : unread_),
        // A file waits for its name reader rather than leave a name unread.
        intake_(counters_, settings.names, names::WhenBehind::Wait),
        linkType_(linkType),
        start_(Clock::now()),
        ticker_(kBatchPeriod, start_) {}

  void take(std::span<const std::byte> frame, const pcap_pkthdr& header) {
    const FileTime at = clock_.sinceFirst(header);
    if (settings_.paced) waitUntil(start_ + at);
    if (settings_.secondStarts) markSecond(header);
    if (intake_.take(frame, linkType_, batcher_.freeSlot())) {
      ++outcome_.records;
      counters_.recordQueued();
      batcher_.commit();
    }
    if (++outcome_.frames % kFramesPerClockRead == 0) keepTime(Clock::now());
  }

  ReplayOutcome finish(Result<void> read) {
    batcher_.tick();
    counters_.tick(Clock::now());
    // Every name the file carries is in the sink once the reading is told done.
    intake_.finishNames();
    outcome_.span = clock_.latest();
    outcome_.read = std::move(read);
    return std::move(outcome_);
  }

 private:
  void markSecond(const pcap_pkthdr& header) {
    const std::int64_t second =
        std::chrono::floor<std::chrono::seconds>(captureTime(header)).count();
    if (second_ == second) return;
    batcher_.tick();
    second_ = second;
    settings_.secondStarts(second);
  }

  // Records wait at most one tick in a partial batch, also while the next
  // frame is not yet due.
  void waitUntil(Clock::time_point due) {
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
      std::this_thread::sleep_until(std::min(due, ticker_.due()));
      keepTime(Clock::now());
    }
  }

  void keepTime(Clock::time_point now) {
    if (ticker_.take(now)) batcher_.tick();
    counters_.tick(now);
    if (settings_.progress) settings_.progress->reached(clock_.latest());
  }

  PacketBatcher& batcher_;
  const ReplaySettings& settings_;
  CaptureCounters unread_;  // when the caller counts nothing
  CaptureCounters& counters_;
  FrameIntake intake_;
  decode::LinkType linkType_;
  Clock::time_point start_;
  PeriodicTicker ticker_;
  FileClock clock_;
  std::optional<std::int64_t> second_;  // of the previous frame, when told
  ReplayOutcome outcome_;
};

}  // namespace

ReplayOutcome replayCaptureFile(CaptureHandle& file, PacketBatcher& batcher,
                                const ReplaySettings& settings) {
  Replay replay(batcher, settings, file.linkType());
  Result<void> read =
      forEachFrame(file, [&replay](std::span<const std::byte> frame, const pcap_pkthdr& header) {
        replay.take(frame, header);
      });
  ReplayOutcome outcome = replay.finish(std::move(read));
  if (settings.progress) {
    settings.progress->finish(outcome.frames, outcome.span,
                              outcome.read ? std::string() : outcome.read.error());
  }
  return outcome;
}

Result<FileExtent> measureCaptureFile(const std::string& path) {
  Result<std::unique_ptr<CaptureHandle>> opened = CaptureHandle::openFile(path);
  if (!opened) return failure(opened.error());
  FileExtent extent;
  FileClock clock;
  // A file that fails part way is shown as far as it reads; its reading
  // tells the failure when it reaches it.
  (void)forEachFrame(**opened, [&](std::span<const std::byte>, const pcap_pkthdr& header) {
    ++extent.frames;
    clock.sinceFirst(header);
  });
  extent.span = clock.latest();
  return extent;
}

}  // namespace hostloom::capture
