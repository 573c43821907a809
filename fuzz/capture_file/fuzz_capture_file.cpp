// One capture file per input: opened, measured and replayed as a file given
// on the command line is. Bad files must end cleanly, never crash or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "capture/capture_counters.hpp"
#include "capture/capture_handle.hpp"
#include "capture/file_replay.hpp"
#include "capture/packet_batcher.hpp"
#include "capture/replay_progress.hpp"

namespace {

// libpcap reads files by name; one of this process's own, rewritten each time.
const std::string& scratchFile() {
  static const std::string path = "/tmp/hostloom-fuzz-capture-" + std::to_string(::getpid());
  return path;
}

bool writeInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hostloom::capture;
  if (!writeInput(data, size)) return 0;
  (void)measureCaptureFile(scratchFile());
  auto file = CaptureHandle::openFile(scratchFile());
  if (!file) return 0;
  PacketBatcher batcher([](std::span<const hostloom::PacketInfo>) {});
  CaptureCounters counters;
  counters.start("file", CaptureCounters::Clock::now());
  ReplayProgress progress;
  (void)replayCaptureFile(**file, batcher, {false, &counters, &progress});
  return 0;
}
