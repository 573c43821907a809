#include "capture/replay_progress.hpp"

namespace hostloom::capture {
namespace {

double seconds(ReplayProgress::FileTime time) {
  return std::chrono::duration<double>(time).count();
}

}  // namespace

void ReplayProgress::expect(std::uint64_t frames, FileTime span) noexcept {
  frames_.store(frames, std::memory_order_relaxed);
  span_.store(span.count(), std::memory_order_relaxed);
}

void ReplayProgress::reached(FileTime at) noexcept {
  reached_.store(at.count(), std::memory_order_relaxed);
}

void ReplayProgress::finish(std::uint64_t frames, FileTime span, const std::string& error) {
  {
    std::lock_guard lock(errorLock_);
    error_ = error;
  }
  expect(frames, span);
  reached(span);
  done_.store(true, std::memory_order_release);
}

FileReading ReplayProgress::snapshot() const {
  FileReading reading;
  reading.done = done_.load(std::memory_order_acquire);
  reading.frames = frames_.load(std::memory_order_relaxed);
  reading.seconds = seconds(FileTime(span_.load(std::memory_order_relaxed)));
  reading.secondsRead = seconds(FileTime(reached_.load(std::memory_order_relaxed)));
  if (reading.done) {
    std::lock_guard lock(errorLock_);
    reading.error = error_;
  }
  return reading;
}

}  // namespace hostloom::capture
