#pragma once
// What start-up needs from the operating system, behind plain functions so
// each platform adds its own source file instead of sprinkling #ifdefs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace hostloom::app::platform {

// The current user's temporary directory: on Linux $TMPDIR, else /tmp; on
// Windows what GetTempPathW reports, without its trailing separator.
std::filesystem::path temporaryDirectory();

// Where the log file goes: the temporary directory unless others may add
// files to it (as to /tmp), and then one only this user may write to. On
// Linux that is $XDG_RUNTIME_DIR when it is such a directory, else
// ~/.local/state/hostloom, made when missing; on Windows the temporary
// directory, which is the user's own.
std::filesystem::path logDirectory();

// The user's own directory for files no one else may touch: on Linux the
// session's runtime directory when it is this user's alone, else
// ~/.local/state/hostloom (made when missing); on Windows the temporary
// directory, which is per user there.
std::filesystem::path perUserDirectory();

// A path as UTF-8 text, for the log (Windows paths are UTF-16 inside).
inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Opens `path` for reading and appending, creating it with mode 0600 and
// never truncating it. Only a regular file is taken: a FIFO, a directory, a
// device or (on Linux) a symbolic link at `path` is refused, and so, in a
// sticky directory others may write to such as /tmp, is a file of another
// user or one with more than one name. Writes never wait for room. The
// descriptor is meant to live as long as the process, so it is not wrapped.
// A failure names the path, the reason and, for a refused file, the remedy.
Result<int> openForAppend(const std::filesystem::path& path);

// Turns the requests to stop (Linux: SIGINT, SIGTERM) from an abrupt end into
// something onStopRequest can answer. Call on the main thread before any other
// thread starts: on Linux it blocks the signals, and every later thread
// inherits that (programs we start get them unblocked again).
void holdStopRequests();

// Calls `stop` once, on a thread of its own, at the first request to stop
// (Linux: SIGINT or SIGTERM; Windows: Ctrl+C, Ctrl+Break, closing the
// console). The caller ends the process soon after `stop` returns; on
// Windows the console's thread waits for that, since a closed console would
// end the process as soon as the handler returned.
void onStopRequest(std::function<void()> stop);

// Makes the same request to stop as SIGTERM (Windows: Ctrl+Break) would,
// from within: whatever onStopRequest was given then runs, once.
void requestStop();

// Linux: raises the soft limit on open descriptors to the hard limit and
// returns the limit now in force. Windows has no such limit: none.
std::optional<std::uint64_t> raiseDescriptorLimit();

// Asks the desktop to open `url` in the user's default browser and waits for
// the launcher's answer.
Result<void> openInDefaultBrowser(const std::string& url);

}  // namespace hostloom::app::platform
