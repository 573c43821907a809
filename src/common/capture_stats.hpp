#pragma once
// What the capture side counted since the capture started on its current
// interface, as plain values: the capture side fills it, the server shows
// it, and neither sees the other.
#include <cstdint>
#include <optional>
#include <string>

#include "common/collector_stats.hpp"

namespace hostloom {

// Frames read but left out of the graph, by why.
struct IgnoredFrames {
  std::uint64_t noNetworkLayer = 0;
  std::uint64_t noTransportLayer = 0;
  std::uint64_t fragment = 0;
  std::uint64_t icmpArp = 0;
  std::uint64_t decoderError = 0;
};

// How far the reading of a capture file got, when a file is shown instead
// of a live capture. Times are the file's own, from its first frame.
struct FileReading {
  std::uint64_t frames = 0;  // in the whole file; 0 while not yet known
  double seconds = 0;        // from the first frame to the last; 0 while not yet known
  double secondsRead = 0;    // up to the last frame read
  bool done = false;         // the reading ended, at the file's end or at `error`
  std::string error;         // why the reading stopped before the file's end
};

struct CaptureStats {
  std::string interface;  // device name (a file's name); empty while nothing is captured
  std::uint64_t framesRead = 0;
  std::uint64_t recordsQueued = 0;
  std::uint64_t queueWaits = 0;  // sends that found the record queue full
  std::uint64_t queueWaitMs = 0;
  std::uint64_t kernelDrops = 0;
  std::uint64_t interfaceDrops = 0;
  IgnoredFrames ignored;
  std::uint64_t packetsPerSecond = 0;  // frames read over the last whole second
  // Payloads that may carry host names and were left unread because the
  // name reader was behind; live capture never waits for it.
  std::uint64_t namesDropped = 0;
  std::optional<FileReading> file;          // only while a capture file is shown
  std::optional<CollectorStats> collector;  // only while flows are collected (--collect)
};

}  // namespace hostloom
