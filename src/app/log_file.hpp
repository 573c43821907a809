#pragma once
// The log file: hostloom-log.txt in the user's log directory (see
// platform::logDirectory), appended to by every run and never truncated.
#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace hostloom::app {

inline constexpr const char* kLogFileName = "hostloom-log.txt";

// Where this run logs: in `directory` when one is given (a service's own log
// directory), else in the user's usual place.
std::filesystem::path logFilePath(const std::optional<std::filesystem::path>& directory = {});

// Opens the log file, points the logger at it and writes the session banner.
// On failure the logger still writes to standard error.
Result<void> findLogFile(const std::optional<std::filesystem::path>& directory = {});

}  // namespace hostloom::app
