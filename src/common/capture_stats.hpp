#pragma once
// What the capture side counted since the capture started on its current
// interface, as plain values: the capture side fills it, the server shows
// it, and neither sees the other.
#include <cstdint>
#include <string>

namespace hostloom {

// Frames read but left out of the graph, by why.
struct IgnoredFrames {
  std::uint64_t noNetworkLayer = 0;
  std::uint64_t noTransportLayer = 0;
  std::uint64_t fragment = 0;
  std::uint64_t icmpArp = 0;
  std::uint64_t decoderError = 0;
};

struct CaptureStats {
  std::string interface;  // device name; empty while nothing is captured
  std::uint64_t framesRead = 0;
  std::uint64_t recordsQueued = 0;
  std::uint64_t queueWaits = 0;  // sends that found the record queue full
  std::uint64_t queueWaitMs = 0;
  std::uint64_t kernelDrops = 0;
  std::uint64_t interfaceDrops = 0;
  IgnoredFrames ignored;
  std::uint64_t packetsPerSecond = 0;  // frames read over the last whole second
};

}  // namespace hostloom
