#pragma once
// Helpers shared by the capture tests: deadline-bound waiting and a view of
// the process log.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"

namespace hostloom::testing {

// Polls `condition` until it holds or `timeout` passes; returns its last value.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sends the process log to a temporary file for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    char path[] = "/tmp/hostloom-capture-log-XXXXXX";
    fd_ = ::mkstemp(path);
    path_ = path;
    previous_ = log::redirect(fd_);
  }
  ~LogCapture() {
    log::redirect(previous_);
    ::close(fd_);
    std::remove(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages logged so far, without their date and time.
  std::vector<std::string> messages() const {
    std::ifstream in(path_);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      result.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return result;
  }

  bool contains(const std::string& message) const {
    for (const auto& line : messages()) {
      if (line == message) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int previous_ = 2;
};

}  // namespace hostloom::testing
