#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "app/platform.hpp"
#include "app/running_instance.hpp"
#include "app/unique_fd.hpp"

namespace hostloom::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "hostloom.instance";
// How long a start waits for the holder of the lock to write its URL: the
// listener opens within a moment of the lock being taken.
constexpr std::chrono::seconds kPublishWait{5};
constexpr std::chrono::milliseconds kPublishPoll{50};

Failure systemFailure(std::string_view what, const fs::path& path) {
  return failure(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

// Ours, and no one else may change what it holds.
bool trusted(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<void> checkDirectory(const fs::path& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return systemFailure("cannot use", directory);
  if (!S_ISDIR(info.st_mode) || !trusted(info)) {
    return failure(fmt::format("{} is not a directory of this user that only it may write to",
                               directory.string()));
  }
  return {};
}

Result<std::string> readWhole(int fd) {
  std::string text;
  char chunk[256];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(std::strerror(errno));
    }
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > 4096) return failure("too long");
  }
}

// "url URL\npid PID\n"; none until the holder has written it whole.
std::optional<RunningInstance::Elsewhere> parse(std::string_view text) {
  constexpr std::string_view urlKey = "url ";
  constexpr std::string_view pidKey = "\npid ";
  if (!text.starts_with(urlKey) || !text.ends_with('\n')) return std::nullopt;
  const std::size_t pidAt = text.find(pidKey);
  if (pidAt == std::string_view::npos) return std::nullopt;
  const std::string url(text.substr(urlKey.size(), pidAt - urlKey.size()));
  const std::string_view pidText =
      text.substr(pidAt + pidKey.size(), text.size() - 1 - pidAt - pidKey.size());
  long pid = 0;
  for (const char c : pidText) {
    if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  const std::optional<std::string> page = loopbackPageUrl(url);
  if (!page || pidText.empty()) return std::nullopt;
  return RunningInstance::Elsewhere{*page, pid};
}

Result<RunningInstance::Elsewhere> awaitPublished(int fd, const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kPublishWait;
  for (;;) {
    const Result<std::string> text = readWhole(fd);
    if (!text) return failure(fmt::format("cannot read {}: {}", path.string(), text.error()));
    if (auto found = parse(*text)) return std::move(*found);
    if (std::chrono::steady_clock::now() >= deadline) {
      return failure(fmt::format("{} is locked but names no page", path.string()));
    }
    std::this_thread::sleep_for(kPublishPoll);
  }
}

}  // namespace

Result<fs::path> runningInstancePath() {
  const fs::path directory = platform::perUserDirectory();
  if (Result<void> checked = checkDirectory(directory); !checked) return failure(checked.error());
  return directory / kFileName;
}

Result<std::variant<RunningInstance, RunningInstance::Elsewhere>> RunningInstance::claim(
    const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return systemFailure("cannot open", path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return systemFailure("cannot check", path);
  if (!S_ISREG(info.st_mode) || !trusted(info) || info.st_nlink != 1) {
    return failure(
        fmt::format("{} is not a file of this user that only it may write to", path.string()));
  }
  using Claim = std::variant<RunningInstance, Elsewhere>;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Claim(RunningInstance(fd.release()));
  if (errno != EWOULDBLOCK) return systemFailure("cannot lock", path);
  Result<Elsewhere> elsewhere = awaitPublished(fd.get(), path);
  if (!elsewhere) return failure(elsewhere.error());
  return Claim(std::move(*elsewhere));
}

RunningInstance::RunningInstance(RunningInstance&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

RunningInstance& RunningInstance::operator=(RunningInstance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunningInstance::~RunningInstance() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> RunningInstance::publish(const std::string& url) {
  const std::string text = fmt::format("url {}\npid {}\n", url, ::getpid());
  // One write into an emptied file: a reader sees the whole text or too
  // little to parse, which it waits out.
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return failure(std::strerror(errno));
  }
  return {};
}

}  // namespace hostloom::app
