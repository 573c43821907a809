#include "common/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace hostloom::log {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

int logFd = 2;

void appendTimestamp(std::string& out) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  out.append(stamp, n);
}

void appendEscaped(std::string& out, std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
  }
}

// The message without its one optional final line feed, escaped.
void appendEntryBody(std::string& out, std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  appendEscaped(out, message);
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere else to report a failing log
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int redirect(int fd) {
  std::lock_guard lock(logMutex());
  const int previous = logFd;
  logFd = fd;
  return previous;
}

std::string escape(std::string_view message) {
  std::string out;
  appendEntryBody(out, message);
  return out;
}

void write(std::string_view message) {
  std::string entry;
  entry.reserve(20 + message.size() + 1);
  appendTimestamp(entry);
  appendEntryBody(entry, message);
  entry += '\n';
  std::lock_guard lock(logMutex());
  writeAll(logFd, entry);
}

void fatal(std::string_view message) {
  write(message);
  std::_Exit(1);
}

}  // namespace hostloom::log
