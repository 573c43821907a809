#pragma once
// The log file: hostloom-log.txt in the user's temporary directory, appended
// to by every run and never truncated.
#include <filesystem>

namespace hostloom::app {

inline constexpr const char* kLogFileName = "hostloom-log.txt";

// Where this run logs.
std::filesystem::path logFilePath();

// Opens the log file, points the logger at it and writes the session banner.
// Ends the process with status 1 (the entry going to standard error) when the
// file cannot be opened.
void findLogFile();

}  // namespace hostloom::app
