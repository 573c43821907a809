#pragma once
// The process-wide log: one line per entry, "YYYY/MM/DD HH:MM:SS message",
// local time. Entries go to standard error until the log file is opened.
#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>

namespace hostloom::log {

// Sends every later entry to `fd` (not owned; it stays open for the life of
// the process) and returns the descriptor used before. Losses not yet
// reported belonged to the old destination and are forgotten.
int redirect(int fd);

// Writes one entry in one write call under the logger's lock. A line feed is
// added unless the message ends with one; any other control byte inside the
// message is written escaped so outside text cannot split or forge lines.
// An entry the destination does not take whole (full disk, full pipe) is
// dropped rather than waited for or left half written; the next entry that
// gets through is preceded by one line saying how many were lost and why.
void write(std::string_view message);

// Written like any entry, but when it finds no room (a full disk) it is
// written again right after the notice of the entries lost, once there is
// room: for the line a user must be able to find, the server's address.
void writeLasting(std::string_view message);

// Writes the notice of lost entries (and a lost lasting entry) if there is
// room now; for a caller that looks now and then, as nothing else may be
// logged for a long time.
void retryLosses();

// Writes the entry, then ends the process with status 1 at once.
[[noreturn]] void fatal(std::string_view message);

// The entry as it would be written, without the date and time.
std::string escape(std::string_view message);

namespace detail {
template <typename... Operands>
std::string joinOperands(const Operands&... operands) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " "), fmt::format_to(std::back_inserter(line), "{}", operands),
    first = false),
   ...);
  return line;
}
}  // namespace detail

}  // namespace hostloom::log

namespace hostloom {

// Format form: "Failed to listen on a port: {}".
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log::write(fmt::format(format, std::forward<Args>(args)...));
}

// Operand form: operands joined by one space.
template <typename... Operands>
void logln(const Operands&... operands) {
  log::write(log::detail::joinOperands(operands...));
}

template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> format, Args&&... args) {
  log::fatal(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Operands>
[[noreturn]] void fatalln(const Operands&... operands) {
  log::fatal(log::detail::joinOperands(operands...));
}

}  // namespace hostloom
