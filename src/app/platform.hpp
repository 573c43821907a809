#pragma once
// What start-up needs from the operating system, behind plain functions so
// each platform adds its own source file instead of sprinkling #ifdefs.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace hostloom::app::platform {

// The current user's temporary directory: on Linux $TMPDIR, else /tmp; on
// Windows what GetTempPathW reports, without its trailing separator.
std::filesystem::path temporaryDirectory();

// A path as UTF-8 text, for the log (Windows paths are UTF-16 inside).
inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Opens `path` for reading and appending, creating it with mode 0666 (before
// the umask) and never truncating it. On Linux a symbolic link at `path` is
// refused. The descriptor is meant to live as long as the process, so it is
// not wrapped. A failure names the path and the reason.
Result<int> openForAppend(const std::filesystem::path& path);

// Asks the desktop to open `url` in the user's default browser and waits for
// the launcher's answer.
Result<void> openInDefaultBrowser(const std::string& url);

}  // namespace hostloom::app::platform
