#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "app/child_process.hpp"
#include "app/platform.hpp"
#include "app/unique_fd.hpp"
#include "common/file_kind.hpp"

namespace hostloom::app::platform {

std::filesystem::path temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

namespace {

// Like /tmp: anyone may put a file there, and only its owner remove it.
bool isSharedStickyDirectory(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool isSharedStickyDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isSharedStickyDirectory(info);
}

// A directory of this user's that no one else may add files to.
bool isOwnPrivateDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return path.is_absolute() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

}  // namespace

// The session's runtime directory when it is really this user's, else the
// user's state directory, made when missing.
std::filesystem::path perUserDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && isOwnPrivateDirectory(runtime)) return runtime;
  std::filesystem::path state = homeDirectory() / ".local" / "state" / "hostloom";
  std::error_code ignored;  // a directory that cannot be made fails the open, which says why
  if (std::filesystem::create_directories(state, ignored)) {
    std::filesystem::permissions(state, std::filesystem::perms::owner_all, ignored);
  }
  return state;
}

std::filesystem::path logDirectory() {
  // A program with file capabilities never sees TMPDIR, so it would land in
  // the shared /tmp, where anyone may plant a file first.
  std::filesystem::path temporary = temporaryDirectory();
  if (!isSharedStickyDirectory(temporary)) return temporary;
  return perUserDirectory();
}

namespace {

Failure openFailure(const std::filesystem::path& path, std::string_view why) {
  return failure(fmt::format("open {}: {}", pathText(path), why));
}

Failure openFailure(const std::filesystem::path& path, int error) {
  return openFailure(path, std::strerror(error));
}

constexpr std::string_view kRemedy =
    "; remove it, or set XDG_RUNTIME_DIR to a directory only you can write to";

// Why the file found at `path` must not take our lines, if it must not. A
// file someone else left in a shared directory may be read by them, or be a
// second name of a file we have no business appending to.
std::optional<Failure> refusal(const std::filesystem::path& path, const struct stat& file,
                               const struct stat& directory) {
  if (!S_ISREG(file.st_mode)) {
    return openFailure(
        path, fmt::format("is {}, not a regular file{}", fileKindText(file.st_mode), kRemedy));
  }
  if (!isSharedStickyDirectory(directory)) return std::nullopt;
  if (file.st_uid != ::geteuid()) {
    return openFailure(
        path,
        fmt::format(
            "belongs to uid {}, not to this user (uid {}), in a directory others may write to{}",
            file.st_uid, ::geteuid(), kRemedy));
  }
  if (file.st_nlink != 1) {
    return openFailure(path,
                       fmt::format("has {} names (hard links) in a directory others may write to{}",
                                   file.st_nlink, kRemedy));
  }
  return std::nullopt;
}

Result<struct stat> statOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(std::strerror(errno));
  return info;
}

}  // namespace

Result<int> openForAppend(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd directory(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return openFailure(path, errno);
  const Result<struct stat> directoryInfo = statOf(directory.get());
  if (!directoryInfo) return openFailure(path, directoryInfo.error());
  const std::string name = path.filename().string();

  // Checked before opening too: opening a FIFO or a device may have effects
  // of its own, and a refused file gets a reason rather than whatever error
  // the kernel's own rules for shared directories would give.
  struct stat found {};
  if (::fstatat(directory.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto refused = refusal(path, found, *directoryInfo)) return std::move(*refused);
  } else if (errno != ENOENT) {
    return openFailure(path, errno);
  }

  // A link planted in the shared /tmp must not send our lines (possibly
  // written as root) into some other file, a FIFO must not stall the server
  // once its reader stops, and nobody but us needs to read what we log.
  UniqueFd file(
      ::openat(directory.get(), name.c_str(),
               O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!file) return openFailure(path, errno);
  // And checked again on what was opened: the name may have changed hands.
  const Result<struct stat> opened = statOf(file.get());
  if (!opened) return openFailure(path, opened.error());
  if (auto refused = refusal(path, *opened, *directoryInfo)) return std::move(*refused);
  return file.release();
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

void requestStop() {
  // Pending until the thread onStopRequest started takes it, as if sent.
  ::kill(::getpid(), SIGTERM);
}

std::optional<std::uint64_t> raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = raised.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

Result<void> openInDefaultBrowser(const std::string& url) {
  return runProgram({"xdg-open", url}, sudoInvoker());
}

}  // namespace hostloom::app::platform
