#include "capture/capture_loop.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <variant>

#include "capture/bounded_compile.hpp"
#include "capture/capture_handle.hpp"
#include "capture/drop_report.hpp"
#include "capture/frame_intake.hpp"
#include "capture/pcap_api.hpp"
#include "common/log.hpp"
#include "common/log_cut.hpp"

namespace hostloom::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEthernet = 1;  // libpcap's link type number

// A failing adapter is retried without limit; the pause keeps that from
// spinning a core.
constexpr std::chrono::milliseconds kReadErrorPause{5};

// Asking libpcap for its device list costs far more than one retry, so
// while reads keep failing the device is looked for at most this often.
constexpr std::chrono::seconds kPresenceCheckInterval{1};

// libpcap's drop counts are asked for this often; each ask is a system call
// or two, and the figures are shown about once a second.
constexpr std::chrono::milliseconds kDropCountInterval{250};

// While frames keep coming, the clock is looked at once per this many
// frames, not per frame; at 100,000 frames/s that is every 2.5 ms.
constexpr std::uint64_t kFramesPerClockLook = 256;

// Records are handed to the queue in runs of up to this many, or fewer when
// libpcap has no frame ready: the queue's lock and the batcher's wake-up
// are paid once per run (they cost a third of a frame's time when paid
// per record), and a record waits for others only while frames are ready
// to be read right away.
constexpr std::size_t kRecordsPerHandOver = 64;

// Reads frames on the capture thread itself: a switch is taken between two
// frames or between two 10 ms waits for frames, and frames of a closed
// handle are never queued anywhere, so none can reach the graph.
class CaptureLoop {
 public:
  CaptureLoop(CaptureRequestChan& requestChan, PacketInfoChan& packetInfoChan,
              const CaptureSettings& settings, CaptureCounters& counters)
      : requestChan_(requestChan),
        packetInfoChan_(packetInfoChan),
        interfaces_(settings.interfaces),
        filter_(settings.filter),
        counters_(counters),
        // Live capture never waits for the name reader: what it cannot take
        // is left unread.
        intake_(counters, settings.names, names::WhenBehind::Drop) {}

  void run(std::string initialDevice) {
    logf("Selected initial interface: {}", initialDevice);
    currentDesc_ = std::move(initialDevice);
    State state = State::Opening;
    while (state != State::Ended) {
      switch (state) {
        case State::Opening:
          state = opening();
          break;
        case State::Waiting:
          state = waiting();
          break;
        case State::Capturing:
          state = capturing();
          break;
        case State::Ended:
          break;
      }
    }
  }

 private:
  enum class State { Opening, Waiting, Capturing, Ended };
  struct QueuedFilter {
    FilterChange change;
    CaptureReply reply;
  };
  // Written by its worker, read once `done` says so.
  struct CompileJob {
    std::optional<Result<pcapi::FilterProgram>> program;
    std::atomic<bool> done{false};
  };
  struct Compiling {
    QueuedFilter queued;
    int linkType = 0;  // the program is for this link
    std::shared_ptr<CompileJob> job;
    std::thread worker;
  };

  State opening() {
    deviceToOpen_ = lookUp(currentDesc_);
    logf("Attempting to open pcap handle for: {}", deviceToOpen_);
    Result<std::unique_ptr<CaptureHandle>> opened = CaptureHandle::open(deviceToOpen_);
    if (!opened) {
      logf("Failed to open device {} ({}): {}", currentDesc_, deviceToOpen_, opened.error());
      reportOpened(failure(opened.error()));
      return waitForSelection();
    }
    handle_ = std::move(*opened);
    const std::string note = applyFilter();
    startCounting();
    logln("🔴 LIVE Packet capture started on", currentDesc_);
    reportOpened({}, note);
    return State::Capturing;
  }

  // A description the table does not know is tried as a device name.
  std::string lookUp(const std::string& description) const {
    if (auto device = interfaces_.deviceFor(description)) return std::move(*device);
    logf("Error: Could not find system name for description '{}'", description);
    return description;
  }

  // A handle without the filter still captures: losing the capture over it
  // would be worse than watching the server's own traffic. A user's filter
  // that does not suit this link is dropped, and the switch's answer says
  // so: capturing everything while /filter still named it would mislead.
  // What the answer should add is returned.
  std::string applyFilter() {
    if (filterExpression(filter_).empty()) return {};
    const Result<void> set = installFor(filter_);
    if (set) return {};
    logf("Warning: Capturing on {} without the capture filter: {}", currentDesc_, set.error());
    if (filter_.userExpression.empty()) return {};
    const std::string dropped = std::exchange(filter_.userExpression, {});
    if (!filterExpression(filter_).empty()) {
      if (const Result<void> ownSet = installFor(filter_); !ownSet) {
        logf("Warning: Capturing on {} without the capture filter: {}", currentDesc_,
             ownSet.error());
      }
    }
    logln("Capture filter removed");
    return fmt::format(
        "The capture filter \"{}\" does not work on this interface and was removed: {}",
        cutForLog(dropped), set.error());
  }

  int linkTypeNow() const { return handle_ ? handle_->linkType() : kEthernet; }

  // Compiled apart and bounded; only installing it happens here.
  Result<void> installFor(const CaptureFilter& filter) {
    Result<pcapi::FilterProgram> program =
        compileBounded(handle_->linkType(), CaptureHandle::kSnapshotLength, filter.userExpression,
                       filterExpression(filter));
    if (!program) return failure(program.error());
    return handle_->installFilter(*program);
  }

  // A filter change is compiled apart, bounded in time and memory, while
  // capture goes on with the filter in force; changes asked for meanwhile
  // wait their turn. The user's part is compiled on its own first: only an
  // expression that stands alone may be put in brackets before the
  // own-traffic exclusion, so no text can reach outside them. With no handle
  // open it is compiled for Ethernet, the link most devices have.
  void takeFilter(FilterChange change, CaptureReply reply) {
    queuedFilters_.push_back({std::move(change), std::move(reply)});
    if (!compiling_) startNextCompile();
  }

  void startNextCompile() {
    if (queuedFilters_.empty()) return;
    QueuedFilter next = std::move(queuedFilters_.front());
    queuedFilters_.pop_front();
    startCompile(std::move(next));
  }

  void startCompile(QueuedFilter queued) {
    CaptureFilter changed = filter_;
    changed.userExpression = queued.change.expression;
    const int linkType = linkTypeNow();
    auto job = std::make_shared<CompileJob>();
    std::thread worker(
        [job, linkType, userPart = changed.userExpression, whole = filterExpression(changed)] {
          compileInto(*job, linkType, userPart, whole);
        });
    compiling_.emplace(Compiling{std::move(queued), linkType, std::move(job), std::move(worker)});
  }

  // Kept out of line: inlined into the thread's lambda, MinGW's GCC 12 takes
  // the moved-from result's vector for one that was never allocated.
  [[gnu::noinline]] static void compileInto(CompileJob& job, int linkType,
                                            const std::string& userPart, const std::string& whole) {
    job.program.emplace(compileBounded(linkType, CaptureHandle::kSnapshotLength, userPart, whole));
    job.done.store(true, std::memory_order_release);
  }

  bool compileDone() const {
    return compiling_ && compiling_->job->done.load(std::memory_order_acquire);
  }

  void finishCompile() {
    Compiling done = std::move(*compiling_);
    compiling_.reset();
    done.worker.join();  // at most the compile's time limit
    Result<pcapi::FilterProgram> program = std::move(*done.job->program);
    // Compiled for a link the capture has left meanwhile: again, for this one.
    if (program && handle_ && handle_->linkType() != done.linkType) {
      startCompile(std::move(done.queued));
      return;
    }
    Result<void> changed = program ? Result<void>{} : failure(program.error());
    if (changed && handle_) changed = handle_->installFilter(*program);
    const std::string& expression = done.queued.change.expression;
    if (changed) {
      filter_.userExpression = expression;
      if (expression.empty()) {
        logln("Capture filter removed");
      } else {
        logf("Capture filter set: {}", cutForLog(expression));
      }
    }
    if (done.queued.reply) {
      done.queued.reply(changed ? CaptureOutcome{}
                                : CaptureOutcome{CaptureOutcome::Kind::Refused, changed.error()});
    }
    startNextCompile();
  }

  // Nothing is captured while waiting, so a change waits for its compile.
  void finishCompilesNow() {
    while (compiling_) finishCompile();
  }

  State waitForSelection() {
    logln("Waiting for new interface selection...");
    return State::Waiting;
  }

  State waiting() {
    finishCompilesNow();
    SentRequest sent;
    if (requestChan_.receive(sent) == CaptureRequestChan::Taken::Closed) return endOfRequests();
    if (auto* change = std::get_if<FilterChange>(&sent.request)) {
      takeFilter(std::move(*change), std::move(sent.reply));
      finishCompilesNow();
      return State::Waiting;
    }
    take(std::get<InterfaceSwitch>(std::move(sent.request)), std::move(sent.reply));
    return State::Opening;
  }

  void take(InterfaceSwitch request, CaptureReply reply) {
    currentDesc_ = std::move(request.description);
    pendingReply_ = std::move(reply);
  }

  // Between two reads. Nothing: capture goes on where it is.
  std::optional<State> takeWhileCapturing(SentRequest sent) {
    if (auto* change = std::get_if<FilterChange>(&sent.request)) {
      takeFilter(std::move(*change), std::move(sent.reply));
      return std::nullopt;
    }
    auto& request = std::get<InterfaceSwitch>(sent.request);
    if (request.description == currentDesc_) {
      // The page repeats the current choice on load.
      if (sent.reply) sent.reply({});
      return std::nullopt;
    }
    logln("🔄 Switching to interface:", request.description);
    closeHandle();
    take(std::move(request), std::move(sent.reply));
    return State::Opening;
  }

  State capturing() {
    for (;;) {
      if (compileDone()) finishCompile();
      SentRequest sent;
      switch (requestChan_.tryReceive(sent)) {
        case CaptureRequestChan::Taken::Request:
          if (const std::optional<State> next = takeWhileCapturing(std::move(sent))) return *next;
          break;
        case CaptureRequestChan::Taken::Closed:
          return endOfRequests();
        case CaptureRequestChan::Taken::Nothing:
          break;
      }
      const CaptureHandle::Read read = readOne();
      if (read != CaptureHandle::Read::Packet) handOverRecords();
      if (read == CaptureHandle::Read::Interrupted ||
          framesSinceClockLook_ >= kFramesPerClockLook) {
        keepCounts();
      }
      switch (read) {
        case CaptureHandle::Read::Packet:
        case CaptureHandle::Read::Interrupted:
          break;
        case CaptureHandle::Read::EndOfData:
          logln("Packet source channel closed.");
          closeHandle();
          return State::Opening;
        case CaptureHandle::Read::Error:
          if (deviceGone()) return lostDevice();
          std::this_thread::sleep_for(kReadErrorPause);
          break;
      }
    }
  }

  // An idle read comes back every 10 ms when the counts are due, so they
  // are kept on a quiet link too. Whatever records were gathered go to the
  // queue before the read waits for frames.
  CaptureHandle::Read readOne() {
    return handle_->next([this](std::span<const std::byte> frame) { forward(frame); },
                         [this] {
                           handOverRecords();
                           return requestChan_.senderWaitingOrClosed() || compileDone() ||
                                  Clock::now() >= nextDropCount_;
                         });
  }

  void forward(std::span<const std::byte> frame) {
    ++framesSinceClockLook_;
    if (!intake_.take(frame, handle_->linkType(), gathered_[gatheredCount_])) return;
    if (++gatheredCount_ == gathered_.size()) handOverRecords();
  }

  // Waits while the batcher is behind; the backlog stays in libpcap. A
  // closed queue drops the records: the program never closes it, and a test
  // that does closes the request channel first, which ends the loop.
  void handOverRecords() {
    if (gatheredCount_ == 0) return;
    const std::span<const PacketInfo> records(gathered_.data(), gatheredCount_);
    gatheredCount_ = 0;
    PacketInfoChan::Clock::duration waited{};
    if (!packetInfoChan_.sendAll(records, &waited)) return;
    counters_.recordsQueued(records.size());
    if (waited > PacketInfoChan::Clock::duration::zero()) counters_.queueWaited(waited);
  }

  void startCounting() {
    const Clock::time_point now = Clock::now();
    counters_.start(deviceToOpen_, now);
    namesDroppedAtStart_ = intake_.namesDropped();
    dropReport_.restart();
    nextDropCount_ = now + kDropCountInterval;
    framesSinceClockLook_ = 0;
  }

  void keepCounts() {
    framesSinceClockLook_ = 0;
    const Clock::time_point now = Clock::now();
    counters_.tick(now);
    if (now < nextDropCount_) return;
    nextDropCount_ = now + kDropCountInterval;
    const Result<pcapi::DropCounts> drops = handle_->dropCounts();
    if (!drops) return;
    counters_.dropsCounted(drops->kernel, drops->interface);
    counters_.namesDropped(intake_.namesDropped() - namesDroppedAtStart_);
    const CaptureStats stats = counters_.snapshot(now);
    dropReport_.observe(deviceToOpen_, stats.kernelDrops, stats.interfaceDrops, now);
  }

  // A read error of a device that is still listed may pass (a driver
  // hiccup); one whose device left the list never will. When the list
  // itself cannot be had, the device counts as present.
  bool deviceGone() {
    const Clock::time_point now = Clock::now();
    if (now < nextPresenceCheck_) return false;
    nextPresenceCheck_ = now + kPresenceCheckInterval;
    const Result<bool> listed = deviceListed(deviceToOpen_);
    return listed && !*listed;
  }

  State lostDevice() {
    logf("Capture on {} ({}) ended: {}", currentDesc_, deviceToOpen_, handle_->lastError());
    closeHandle();
    return waitForSelection();
  }

  // `note`: what a successful switch's answer adds.
  void reportOpened(const Result<void>& opened, std::string note = {}) {
    if (!pendingReply_) return;
    if (opened) {
      pendingReply_({CaptureOutcome::Kind::Done, std::move(note)});
    } else {
      pendingReply_({CaptureOutcome::Kind::Failed, opened.error()});
    }
    pendingReply_ = nullptr;
  }

  State endOfRequests() {
    finishCompilesNow();
    logln("Interface channel closed. Exiting capture loop.");
    closeHandle();
    return State::Ended;
  }

  // Records of frames the handle gave are queued before it goes, as if each
  // had been queued when read.
  void closeHandle() {
    handOverRecords();
    if (handle_) handle_->close();
    handle_.reset();
    counters_.stop();
  }

  CaptureRequestChan& requestChan_;
  PacketInfoChan& packetInfoChan_;
  const InterfaceTable& interfaces_;
  CaptureFilter filter_;  // the user's part changes on request
  std::string currentDesc_;
  std::string deviceToOpen_;
  CaptureReply pendingReply_;  // of the switch being opened, if it wants one
  std::optional<Compiling> compiling_;
  std::deque<QueuedFilter> queuedFilters_;  // asked for while one compiles
  std::unique_ptr<CaptureHandle> handle_;
  Clock::time_point nextPresenceCheck_{};
  // Records read and not yet queued, the first gatheredCount_ of them.
  std::array<PacketInfo, kRecordsPerHandOver> gathered_{};
  std::size_t gatheredCount_ = 0;
  CaptureCounters& counters_;
  DropReport dropReport_;
  Clock::time_point nextDropCount_{};
  std::uint64_t framesSinceClockLook_ = 0;
  FrameIntake intake_;
  std::uint64_t namesDroppedAtStart_ = 0;  // the reader's drops before this capture
};

}  // namespace

void startPacketCapture(CaptureRequestChan& requestChan, PacketInfoChan& packetInfoChan,
                        const CaptureSettings& settings) {
  // Without counters of the caller's, the loop counts for no one.
  CaptureCounters unread;
  CaptureLoop(requestChan, packetInfoChan, settings,
              settings.counters != nullptr ? *settings.counters : unread)
      .run(settings.initialDevice);
}

}  // namespace hostloom::capture
