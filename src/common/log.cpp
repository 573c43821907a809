#include "common/log.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "common/log_destination.hpp"

namespace hostloom::log {
namespace {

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

// Entries lost since the last one that got through, and the reason given
// by the last write that failed with one.
struct Losses {
  std::size_t count = 0;
  int lastError = 0;
};

struct Logger {
  std::mutex mutex;
  LogDestination destination{2};
  Losses losses;
  std::string lostLasting;  // a lasting entry that found no room, stamped
};

Logger& logger() {
  static Logger instance;
  return instance;
}

std::string stampedLine(std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  appendTimestamp(line);
  appendEntryBody(line, message);
  line += '\n';
  return line;
}

std::string lossNotice(const Losses& losses) {
  // Zero only when every loss was a short write with no known cause.
  const std::string reason = losses.lastError != 0
                                 ? std::generic_category().message(losses.lastError)
                                 : std::string("short write");
  return fmt::format("Log: {} {} dropped ({})", losses.count,
                     losses.count == 1 ? "entry" : "entries", reason);
}

void countLoss(Losses& losses, const LogDestination::Append& failed) {
  ++losses.count;
  if (failed.error != 0) losses.lastError = failed.error;
}

// The report of earlier losses goes first, so it sits where the gap is; while
// it cannot be written, neither is the entry that would follow it. Whole when
// there was nothing to report.
LogDestination::Append reportLosses(Logger& log) {
  if (log.losses.count == 0) return {true, 0};
  const auto written = log.destination.append(stampedLine(lossNotice(log.losses)));
  if (!written.whole) return written;
  log.losses = {};
  if (log.lostLasting.empty()) return written;
  const auto again = log.destination.append(stampedLine(log.lostLasting));
  if (again.whole) log.lostLasting.clear();
  if (!again.whole) countLoss(log.losses, again);
  return again;
}

}  // namespace

int redirect(int fd) {
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  const int previous = log.destination.fd();
  log.destination = LogDestination(fd);
  log.losses = {};
  log.lostLasting.clear();
  return previous;
}

std::string escape(std::string_view message) {
  std::string out;
  appendEntryBody(out, message);
  return out;
}

void write(std::string_view message) {
  const std::string line = stampedLine(message);
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  auto written = reportLosses(log);
  if (written.whole) written = log.destination.append(line);
  if (!written.whole) countLoss(log.losses, written);
}

void writeLasting(std::string_view message) {
  const std::string line = stampedLine(message);
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  auto written = reportLosses(log);
  if (written.whole) written = log.destination.append(line);
  if (written.whole) return;
  countLoss(log.losses, written);
  log.lostLasting = std::string(message);
}

void retryLosses() {
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  (void)reportLosses(log);
}

void fatal(std::string_view message) {
  write(message);
  std::_Exit(1);
}

}  // namespace hostloom::log
