#pragma once
// The process log, captured for a test: every entry goes to an unlinked
// temporary file for the life of the object.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hostloom::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Complete entries so far, without their date and time.
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;
  std::size_t count(const std::string& line) const;
  bool waitFor(const std::string& line,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Index of the first entry equal to `line`, if any.
  std::optional<std::size_t> indexOf(const std::string& line) const;

 private:
  int fd_ = -1;
  int previous_ = -1;
};

}  // namespace hostloom::testing
