#pragma once
// Helpers for driving the real hostloom binary: a scratch directory, the
// process itself, its log, and small HTTP and WebSocket clients on
// 127.0.0.1. Every wait has a deadline.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace hostloom::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous enough for a loaded CI machine; tests still finish fast when
// things work because every wait polls.
inline constexpr auto kStartupTimeout = 15s;

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

std::string readFile(const std::filesystem::path& path);

// Polls `path` until its text matches `pattern` (searched, not anchored);
// returns the whole match and its groups, or nothing at the deadline.
std::optional<std::vector<std::string>> waitForLog(
    const std::filesystem::path& path, const std::regex& pattern,
    std::chrono::milliseconds timeout = kStartupTimeout);

// The binary under test with a controlled environment: TMPDIR and PATH are
// always set (PATH to a directory of stubs only, so no real browser ever
// opens); `extraEnvironment` adds or replaces entries. Killed on destruction.
class HostloomProcess {
 public:
  struct Options {
    Options(std::filesystem::path tmp, std::filesystem::path stubs)
        : tmpDir(std::move(tmp)), stubDir(std::move(stubs)) {}
    std::filesystem::path tmpDir;
    std::filesystem::path stubDir;
    std::vector<std::pair<std::string, std::string>> extraEnvironment;
    // A command the binary's path is appended to, such as a namespace
    // launcher; empty runs the binary directly.
    std::vector<std::string> wrapper;
    // The program to run; empty runs the hostloom binary of this build.
    std::string binary;
    // Given to the program after its name.
    std::vector<std::string> arguments;
  };

  explicit HostloomProcess(const Options& options);
  HostloomProcess(const HostloomProcess&) = delete;
  HostloomProcess& operator=(const HostloomProcess&) = delete;
  ~HostloomProcess();

  // The exit status, or nothing when it still runs at the deadline. A
  // process killed by a signal reports 128 + the signal number.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  bool running();
  // The process started: the wrapper when there is one.
  pid_t pid() const { return pid_; }
  // What the process wrote to standard error so far.
  std::string standardError();

 private:
  pid_t pid_ = -1;
  int stderrFd_ = -1;
  std::string stderr_;
  std::optional<int> status_;
};

// The hostloom binary of this build.
std::string hostloomBinary();

// Runs a helper to its end with standard streams on /dev/null; its exit
// status, or -1 when it could not be started.
int runToEnd(const std::vector<std::string>& argv);

// The port from the "Server starting on" line, once it is logged.
std::optional<int> waitForServerPort(const std::filesystem::path& logFile);

struct HttpReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection ("Connection: close"), with `headers`
// besides Host; nothing at the deadline or on a connection failure.
std::optional<HttpReply> httpRequest(int port, const std::string& method, const std::string& target,
                                     const std::string& body = {},
                                     std::chrono::milliseconds timeout = 5s,
                                     const HeaderList& headers = {});

// A minimal WebSocket client: upgrade, then read whole text messages.
class WebSocketClient {
 public:
  static std::optional<WebSocketClient> connect(int port, std::chrono::milliseconds timeout = 5s);
  WebSocketClient(WebSocketClient&& other) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) = delete;
  ~WebSocketClient();

  // The next text message, or nothing at the deadline or on a close.
  std::optional<std::string> readText(Clock::time_point deadline);

 private:
  explicit WebSocketClient(int fd, std::string pending) : fd_(fd), buffer_(std::move(pending)) {}
  bool fill(std::size_t needed, Clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace hostloom::e2e
