#pragma once
// Where log entries go: a descriptor the logger does not own, appended to one
// whole line per write call, so that a line is either in it or not at all.
// Not thread-safe: the logger's lock guards it.
#include <string_view>

namespace hostloom::log {

class LogDestination {
 public:
  struct Append {
    bool whole = false;
    int error = 0;  // errno of a failed write, or the likely one of a short write
  };

  explicit LogDestination(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Appends `line`, which ends with a line feed, in one write call and never
  // waits for room. When the descriptor takes only part of it, that part is
  // cut off the file again; where that cannot be done (not a file, or
  // another writer appended since), the next line written starts with a line
  // feed, so the fragment at least ends there instead of swallowing it.
  Append append(std::string_view line);

 private:
  bool removeTail(long long length);

  int fd_;
  bool fragmentOpen_ = false;
};

}  // namespace hostloom::log
