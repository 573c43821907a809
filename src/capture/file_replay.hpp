#pragma once
// A capture file through the capture pipeline, as hostloom-replay and
// `hostloom FILE` both run it: every frame decoded and turned into a record
// as live capture does, the records batched 100 at a time into the batcher's
// sink, with its 100 ms tick driven by elapsed time on the reading thread.
//
//   file --frame--> decode --PacketInfo--> PacketBatcher --batch--> sink (the graph)
//
// At full speed frames are taken as fast as they decode; paced, each frame
// waits until as much time has passed since the start as lay between the
// file's first frame and it, so a graph fills as it did on the wire.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/capture_counters.hpp"
#include "capture/capture_handle.hpp"
#include "capture/packet_batcher.hpp"
#include "capture/replay_progress.hpp"
#include "common/result.hpp"
#include "names/name_sink.hpp"

namespace hostloom::capture {

struct ReplaySettings {
  bool paced = false;
  // Frames read, records passed on and frames left out, by why; none: not
  // counted. Must outlive the replay.
  CaptureCounters* counters = nullptr;
  // How far the reading got; none: not told.
  ReplayProgress* progress = nullptr;
  // Where the host names the frames carry go, from a name reading thread of
  // the replay's own; every one is in by the time the replay returns. None:
  // names are not read.
  names::NameSink* names = nullptr;
  // Told the Unix second of the frame about to be read whenever it differs
  // from the previous frame's, once the records of the previous second were
  // handed over: so every batch holds frames of one second. Empty: not told.
  std::function<void(std::int64_t)> secondStarts{};
};

struct ReplayOutcome {
  std::uint64_t frames = 0;
  std::uint64_t records = 0;
  ReplayProgress::FileTime span{0};  // from the first frame read to the last
  Result<void> read;                 // a failure carries libpcap's message
};

// Reads `file` to its end or its first read failure; what was read before a
// failure is in the batcher's sink. The last partial batch is handed over.
ReplayOutcome replayCaptureFile(CaptureHandle& file, PacketBatcher& batcher,
                                const ReplaySettings& settings = {});

struct FileExtent {
  std::uint64_t frames = 0;
  ReplayProgress::FileTime span{0};
};

// Counts the frames of the capture file at `path` and the time from its
// first to its last, decoding nothing. A failure's message starts with the
// path; a read failure after some frames counts those.
Result<FileExtent> measureCaptureFile(const std::string& path);

}  // namespace hostloom::capture
