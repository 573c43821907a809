#pragma once
// How far the reading of a capture file got: the reading thread writes it,
// any thread may take a copy (the server, once a second).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/capture_stats.hpp"

namespace hostloom::capture {

class ReplayProgress {
 public:
  using FileTime = std::chrono::microseconds;  // from the file's first frame

  // What a first pass found: the whole file's frames and time span.
  void expect(std::uint64_t frames, FileTime span) noexcept;
  // The reading passed `at`; cheap enough for every few hundred frames.
  void reached(FileTime at) noexcept;
  // The reading ended: at the file's end (`error` empty) or at a failure.
  // The whole file's figures are then what was read.
  void finish(std::uint64_t frames, FileTime span, const std::string& error);

  FileReading snapshot() const;

 private:
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<FileTime::rep> span_{0};
  std::atomic<FileTime::rep> reached_{0};
  std::atomic<bool> done_{false};
  mutable std::mutex errorLock_;
  std::string error_;  // guarded by errorLock_
};

}  // namespace hostloom::capture
