#include "app/log_file.hpp"

#include "app/platform.hpp"
#include "common/log.hpp"

namespace hostloom::app {

std::filesystem::path logFilePath() {
  return (platform::temporaryDirectory() / kLogFileName).lexically_normal();
}

void findLogFile() {
  const std::filesystem::path path = logFilePath();
  const platform::OpenedFile file = platform::openForAppend(path);
  if (file.fd < 0) fatalf("error opening file: {}", file.error);
  log::redirect(file.fd);
  logln("--- NEW SESSION STARTED ---");
  logln("--- Log file path:", platform::pathText(path), "---");
}

}  // namespace hostloom::app
