/*
 * Points the process log at an unlinked temporary file and answers questions about the entries
 * that land there. The constructor keeps the descriptor the log used before and the destructor
 * puts it back, so nested captures have to end in reverse order. Each query rereads the whole file
 * through `lines()`, so two calls in a row may see different entries.
 */
#include "log_capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/log.hpp"
#include "wait_until.hpp"

namespace hostloom::testing {
namespace {

std::string readWhole(int fd) {
  std::string content;
  char chunk[4096];
  off_t offset = 0;
  while (true) {
    // Reading at an explicit offset leaves the descriptor's own position alone. The log writes
    // through this same descriptor, so a plain `read` would move the place where the next entry
    // goes.
    const auto n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
  return content;
}

}  // namespace

LogCapture::LogCapture() {
  char path[] = "/tmp/hostloom-test-log-XXXXXX";
  fd_ = ::mkstemp(path);
  if (fd_ < 0) throw std::runtime_error("cannot create a log file for the test");
  ::unlink(path);
  previous_ = log::redirect(fd_);
}

LogCapture::~LogCapture() {
  // The log must let go of `fd_` before it is closed, or a later entry would go to a dead or
  // reused descriptor.
  log::redirect(previous_);
  ::close(fd_);
}

std::vector<std::string> LogCapture::lines() const {
  constexpr std::size_t kStampLength = 20;  // "YYYY/MM/DD HH:MM:SS "
  std::vector<std::string> result;
  const auto content = readWhole(fd_);
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) break;  // an entry still being written
    const auto line = content.substr(start, end - start);
    result.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
    start = end + 1;
  }
  return result;
}

bool LogCapture::contains(const std::string& line) const {
  return count(line) > 0;
}

std::size_t LogCapture::count(const std::string& line) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::ranges::count(all, line));
}

bool LogCapture::waitFor(const std::string& line, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return contains(line); }, limit);
}

std::optional<std::size_t> LogCapture::indexOf(const std::string& line) const {
  const auto all = lines();
  const auto it = std::ranges::find(all, line);
  if (it == all.end()) return std::nullopt;
  return static_cast<std::size_t>(it - all.begin());
}

}  // namespace hostloom::testing
