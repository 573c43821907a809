#include <fcntl.h>
#include <fmt/format.h>
#include <nss.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "capture/bounded_compile.hpp"

namespace hostloom::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgram = 'P';
constexpr char kError = 'E';

// What the helper may ask the name service: only local files, so no name in
// a filter makes a query leave the machine.
void lookUpNamesInFilesOnly() {
  for (const char* database : {"hosts", "networks", "services", "protocols", "ethers"}) {
    __nss_configure_lookup(database, "files");
  }
}

// The address space the process holds now, plus `extra`.
void capMemory(std::size_t extra) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const auto held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{held + extra, held + extra};
  ::setrlimit(RLIMIT_AS, &limit);
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void compileInHelper(int out, int linkType, int snapshotLength,
                                  const std::string& userPart, const std::string& whole,
                                  std::size_t memoryBytes) {
  capMemory(memoryBytes);
  lookUpNamesInFilesOnly();
  Result<pcapi::FilterProgram> compiled = failure("");
  if (!userPart.empty()) compiled = pcapi::compileFilter(linkType, snapshotLength, userPart);
  if (userPart.empty() || compiled)
    compiled = pcapi::compileFilter(linkType, snapshotLength, whole);
  bool written = false;
  if (compiled) {
    const auto& instructions = compiled->instructions;
    const auto count = static_cast<std::uint32_t>(instructions.size());
    written =
        writeAll(out, &kProgram, 1) && writeAll(out, &count, sizeof(count)) &&
        writeAll(out, instructions.data(), instructions.size() * sizeof(pcapi::FilterInstruction));
  } else {
    written = writeAll(out, &kError, 1) &&
              writeAll(out, compiled.error().data(), compiled.error().size());
  }
  ::_exit(written ? 0 : 1);
}

// Everything the helper writes until it closes its end or the deadline.
bool readUntilEnd(int fd, Clock::time_point deadline, std::string& out) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[16 * 1024];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// libpcap names what it could not resolve; the fix is the same for all.
std::string withAdvice(std::string message) {
  for (std::string_view unknown : {"unknown host", "unknown network", "unknown port",
                                   "unknown ether host", "unknown protocol"}) {
    if (message.find(unknown) != std::string::npos) {
      return message +
             " (names are looked up only in local files such as /etc/hosts; use "
             "addresses and port numbers)";
    }
  }
  return message;
}

constexpr const char* kTooLarge =
    "the filter needs more memory to compile than it may use; use a shorter one";

// libpcap says only "malloc" (or "out of memory") when the memory cap bites.
bool outOfMemory(std::string_view message) {
  return message == "malloc" || message.find("out of memory") != std::string_view::npos ||
         message.find("Cannot allocate memory") != std::string_view::npos;
}

Result<pcapi::FilterProgram> programFrom(const std::string& answer) {
  // A helper that ends without a word was most likely stopped by its memory
  // cap (an allocator that aborts rather than fails, as sanitizers' do).
  if (answer.empty()) {
    return failure("the filter could not be compiled (the compiler ended); use a shorter one");
  }
  if (answer.front() == kError) {
    const std::string message = answer.substr(1);
    if (outOfMemory(message)) return failure(kTooLarge);
    return failure(withAdvice(message));
  }
  std::uint32_t count = 0;
  if (answer.front() != kProgram || answer.size() < 1 + sizeof(count)) {
    return failure("the filter could not be compiled (the compiler's answer was cut)");
  }
  std::memcpy(&count, answer.data() + 1, sizeof(count));
  const std::size_t bytes = std::size_t{count} * sizeof(pcapi::FilterInstruction);
  if (answer.size() != 1 + sizeof(count) + bytes) {
    return failure("the filter could not be compiled (the compiler's answer was cut)");
  }
  pcapi::FilterProgram program{std::vector<pcapi::FilterInstruction>(count), {}, {}};
  if (bytes > 0) {
    std::memcpy(static_cast<void*>(program.instructions.data()), answer.data() + 1 + sizeof(count),
                bytes);
  }
  return program;
}

}  // namespace

Result<pcapi::FilterProgram> compileBounded(int linkType, int snapshotLength,
                                            const std::string& userPart, const std::string& whole,
                                            const CompileLimits& limits) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return failure(fmt::format("the filter could not be compiled: {}", std::strerror(errno)));
  }
  const auto deadline = Clock::now() + limits.time;
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::close(ends[0]);
    compileInHelper(ends[1], linkType, snapshotLength, userPart, whole, limits.memoryBytes);
  }
  ::close(ends[1]);
  if (helper < 0) {
    ::close(ends[0]);
    return failure(fmt::format("the filter could not be compiled: {}", std::strerror(errno)));
  }
  std::string answer;
  const bool ended = readUntilEnd(ends[0], deadline, answer);
  ::close(ends[0]);
  if (!ended) ::kill(helper, SIGKILL);
  int status = 0;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    return failure(fmt::format(
        "the filter took longer than {} ms to compile; use a shorter one (fewer terms, or "
        "ranges such as \"net 10.0.0.0/8\" and \"portrange 1-1023\")",
        limits.time.count()));
  }
  if (answer.empty() && WIFSIGNALED(status)) return failure(kTooLarge);
  return programFrom(answer);
}

}  // namespace hostloom::capture
