#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/child_process.hpp"
#include "app/platform.hpp"

namespace hostloom::app::platform {

std::filesystem::path temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Result<int> openForAppend(const std::filesystem::path& path) {
  // The name is fixed and /tmp is shared: a link planted there must not send
  // our lines (possibly written as root) into some other file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failure(fmt::format("open {}: {}", pathText(path), std::strerror(errno)));
  return fd;
}

Result<void> openInDefaultBrowser(const std::string& url) {
  return runProgram({"xdg-open", url}, sudoInvoker());
}

}  // namespace hostloom::app::platform
