#include "app/log_file.hpp"

#include "app/platform.hpp"
#include "common/log.hpp"

namespace hostloom::app {

std::filesystem::path logFilePath(const std::optional<std::filesystem::path>& directory) {
  if (directory) return (*directory / kLogFileName).lexically_normal();
  return (platform::logDirectory() / kLogFileName).lexically_normal();
}

Result<void> findLogFile(const std::optional<std::filesystem::path>& directory) {
  const std::filesystem::path path = logFilePath(directory);
  const Result<int> fd = platform::openForAppend(path);
  if (!fd) return failure(fd.error());
  log::redirect(*fd);
  logln("--- NEW SESSION STARTED ---");
  logln("--- Log file path:", platform::pathText(path), "---");
  return {};
}

}  // namespace hostloom::app
