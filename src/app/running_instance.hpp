#pragma once
// One Hostloom per user for `--reuse`: the one that runs holds an exclusive
// lock on the user's runtime file, hostloom.instance, for as long as it
// lives, and keeps its page's URL and its pid in it. A later `--reuse` start
// that cannot take the lock reads the URL and opens that page instead of
// starting another. The lock goes with the process however it ends, so a
// file left by a crash never stands in the way.
//
// The file lives in the user's own directory (platform::perUserDirectory:
// $XDG_RUNTIME_DIR, else ~/.local/state/hostloom); the directory and the
// file are trusted only when they belong to this user and no one else may
// write to them.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"

namespace hostloom::app {

// Where the runtime file of this user is; a failure when no directory can be
// trusted with it.
Result<std::filesystem::path> runningInstancePath();

class RunningInstance {
 public:
  // Another Hostloom of this user runs: its page.
  struct Elsewhere {
    std::string url;
    long pid = 0;
  };

  // Takes the lock at `path`, or says who holds it. Waits a few seconds for
  // a holder that has not yet written its URL.
  static Result<std::variant<RunningInstance, Elsewhere>> claim(const std::filesystem::path& path);

  RunningInstance(RunningInstance&& other) noexcept;
  RunningInstance& operator=(RunningInstance&& other) noexcept;
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;
  // Keeps the file (another start may be reading it) but lets the lock go.
  ~RunningInstance();

  // Writes this process's page URL and pid for later starts to find.
  Result<void> publish(const std::string& url);

 private:
  explicit RunningInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The URL of a page on a loopback address, as a runtime file holds it; none
// for anything else, so that what the file says can only ever open a
// loopback page.
std::optional<std::string> loopbackPageUrl(const std::string& text);

}  // namespace hostloom::app
