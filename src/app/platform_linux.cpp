#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "app/child_process.hpp"
#include "app/platform.hpp"

namespace hostloom::app::platform {

std::filesystem::path temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Result<int> openForAppend(const std::filesystem::path& path) {
  // The name is fixed and /tmp is shared: a link planted there must not send
  // our lines (possibly written as root) into some other file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failure(fmt::format("open {}: {}", pathText(path), std::strerror(errno)));
  return fd;
}

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void holdStopRequests() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void onStopRequest(std::function<void()> stop) {
  // Blocked in every thread, so the signal stays pending until this one
  // takes it: no handler runs at an arbitrary point of some other thread.
  std::thread([stop = std::move(stop)] {
    const sigset_t signals = stopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    stop();
  }).detach();
}

Result<void> openInDefaultBrowser(const std::string& url) {
  return runProgram({"xdg-open", url}, sudoInvoker());
}

}  // namespace hostloom::app::platform
