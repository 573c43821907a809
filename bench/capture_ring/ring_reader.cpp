// Reads a live device the way the capture loop does (non-blocking handle,
// 10 ms waits) with a chosen kernel buffer and block hand-over time, counts
// the frames it gets, and once the traffic has stopped for `quietMs` prints
// them with libpcap's kernel drop count. Prints "ready" once capturing, so
// a driver knows when to start sending. Bounded by `limitMs`.
//
//   ring_reader DEVICE BUFFER_MIB HANDOVER_MS [QUIET_MS] [LIMIT_MS]
//   (BUFFER_MIB 0: libpcap's default)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "capture/pcap_api.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using hostloom::capture::pcapi::LiveSettings;
namespace pcapi = hostloom::capture::pcapi;

constexpr int kWakeUpMs = 10;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: ring_reader DEVICE BUFFER_MIB HANDOVER_MS [QUIET_MS] [LIMIT_MS]\n");
    return 2;
  }
  const LiveSettings settings{.snapshotLength = 1024,
                              .promiscuous = false,
                              .wakeUpMs = kWakeUpMs,
                              .handOverMs = std::atoi(argv[3]),
                              .bufferBytes = std::atoi(argv[2]) << 20};
  const std::chrono::milliseconds quiet(argc > 4 ? std::atoi(argv[4]) : 1000);
  const std::chrono::milliseconds limit(argc > 5 ? std::atoi(argv[5]) : 30000);
  auto opened = pcapi::openLive(argv[1], settings);
  if (!opened) {
    std::fprintf(stderr, "ring_reader: %s\n", opened.error().c_str());
    return 1;
  }
  pcap_t* handle = opened->get();
  if (auto prepared = pcapi::prepareTimedReads(handle); !prepared) {
    std::fprintf(stderr, "ring_reader: %s\n", prepared.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  long frames = 0;

  const Clock::time_point start = Clock::now();
  Clock::time_point lastFrame = start;
  while (Clock::now() - start < limit) {
    const pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    const int result = pcapi::nextEx(handle, &header, &data);
    if (result == 1) {
      ++frames;
      lastFrame = Clock::now();
      continue;
    }
    if (result != 0) break;
    if (frames > 0 && Clock::now() - lastFrame > quiet) break;
    pcapi::waitForFrames(handle, kWakeUpMs);
  }
  const auto drops = pcapi::dropCounts(handle);
  std::printf("frames=%ld kernel_drops=%u interface_drops=%u\n", frames, drops ? drops->kernel : 0U,
              drops ? drops->interface : 0U);
  return 0;
}
