#include "e2e_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. runToEnd passes it on whole; childEnvironment
// filters it.
extern char** environ;

namespace hostloom::e2e {
namespace fs = std::filesystem;

namespace {

constexpr auto kPollStep = 10ms;

// Clamped at zero because poll takes a negative timeout as "wait forever". Part of a millisecond
// is cut off, so 0.7 ms left gives 0.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// The time left is worked out again after each signal, so interruptions cannot stretch the wait.
// True can also mean an error or hang-up on the socket, which the caller's next call on it
// reports.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int n = ::poll(&entry, 1, millisecondsUntil(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connected TCP socket to 127.0.0.1:port, non-blocking, or -1.
int connectLoopback(int port, Clock::time_point deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for success. If
    // the wait times out, `error` is still EINPROGRESS and the socket is closed below.
    if (error == EINPROGRESS && waitReady(fd, POLLOUT, deadline)) {
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the server into an error return, where SIGPIPE would kill the test program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitReady(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Appends what arrives; false at the deadline, at the end of the stream or
// on an error.
bool receiveSome(int fd, std::string& into, Clock::time_point deadline) {
  while (true) {
    std::array<char, 4096> chunk{};
    // Reads before it waits, so data that has already arrived is returned even when the deadline
    // has passed.
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EINTR) return false;
    if (!waitReady(fd, POLLIN, deadline)) return false;
  }
}

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Joins the chunks of an HTTP body; nullopt if it is cut short. For "4\r\nabcd\r\n0\r\n\r\n" the
// first line ends at 1, so the data starts at 3; four bytes are taken, `at` moves to 3 + 4 + 2 =
// 9, and the zero size there ends the body as "abcd".
std::optional<std::string> decodeChunked(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t lineEnd = body.find("\r\n", at);
    if (lineEnd == std::string::npos) return std::nullopt;
    // Parsing stops at the first character that is not a hex digit, so an extension after the size
    // is ignored. A line that starts with no number throws.
    const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) return out;
    if (at + size > body.size()) return std::nullopt;
    out.append(body, at, size);
    at += size + 2;
  }
}

// Builds the child's variables from this process's own, with those in `set` replacing inherited
// ones of the same name, so the log and the stubs are found where the test put them.
std::vector<std::string> childEnvironment(const HostloomProcess::Options& options) {
  std::vector<std::pair<std::string, std::string>> set = {{"TMPDIR", options.tmpDir.string()},
                                                          {"PATH", options.stubDir.string()}};
  for (const auto& entry : options.extraEnvironment) set.push_back(entry);
  const auto isSet = [&set](std::string_view name) {
    return std::any_of(set.begin(), set.end(), [name](const auto& e) { return e.first == name; });
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' counts as a name in full, since substr accepts npos as the length.
    const std::string_view name = text.substr(0, text.find('='));
    // A test run under sudo must not make the binary drop to that user.
    if (isSet(name) || name.rfind("SUDO_", 0) == 0) continue;
    environment.emplace_back(text);
  }
  // Added after the filtering, so SUDO_ variables that a test asks for do reach the child.
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  return environment;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "hostloom-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer. The
  // directory starts out open to its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Readable and searchable by everyone: some tests run helpers as nobody.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The inner block closes the stream before the script can be run: Linux refuses to execute a file
// that is still open for writing.
void writeScript(const fs::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A missing file reads as an empty string, which lets callers poll for one that has not been
// created yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads the whole file again each round and returns the first match: element 0 is the full match,
// the capture groups follow. The text is searched before the clock is checked, so even a zero
// timeout gets one look.
std::optional<std::vector<std::string>> waitForLog(const fs::path& path, const std::regex& pattern,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::string text = readFile(path);
    std::smatch match;
    if (std::regex_search(text, match, pattern)) {
      // Copied into strings because the match refers to `text`, which ends with this round.
      return std::vector<std::string>(match.begin(), match.end());
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

HostloomProcess::HostloomProcess(const Options& options) {
  std::array<int, 2> errPipe{};
  if (::pipe2(errPipe.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  const std::vector<std::string> environment = childEnvironment(options);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> command = options.wrapper;
  command.emplace_back(options.binary.empty() ? hostloomBinary() : options.binary);
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // As a terminal starts a foreground program: whatever the test runner
  // inherited, SIGINT and SIGTERM arrive with their default meaning.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stopSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  stderrFd_ = errPipe[0];
  ::fcntl(stderrFd_, F_SETFL, O_NONBLOCK);
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start hostloom: ") + std::strerror(error));
  }
}

HostloomProcess::~HostloomProcess() {
  // Signals only a child not yet reaped: after waitpid has collected it, the number may belong to
  // another process. SIGKILL cannot be caught or ignored, so the wait below ends.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (stderrFd_ >= 0) ::close(stderrFd_);
}

// The status is kept in `status_`, since a child can be reaped only once; later calls return it at
// once. Death by a signal is reported as a shell does, so SIGKILL (9) gives 137.
std::optional<int> HostloomProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return status_;
}

// A zero timeout checks once without sleeping. If the child has ended, this also reaps it and
// records its status.
bool HostloomProcess::running() {
  return !waitForExit(0ms);
}

// Drains what the pipe holds now and returns everything read since the start, so earlier text is
// not lost between calls.
std::string HostloomProcess::standardError() {
  std::array<char, 4096> chunk{};
  ssize_t n = 0;
  while ((n = ::read(stderrFd_, chunk.data(), chunk.size())) > 0) {
    stderr_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return stderr_;
}

std::string hostloomBinary() {
  return HOSTLOOM_BINARY;
}

// Waits without a time limit. `argv` must not be empty and its first word must be a path; -1
// stands for a failed start as well as for death by a signal.
int runToEnd(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // A copy, because posix_spawn wants pointers to non-const characters.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Doubles as the wait for start-up: the port is known only once the server has logged its address.
std::optional<int> waitForServerPort(const fs::path& logFile) {
  const auto match =
      waitForLog(logFile, std::regex(R"(--- Server starting on http://127\.0\.0\.1:(\d+) ---)"));
  if (!match) return std::nullopt;
  return std::stoi((*match)[1]);
}

std::optional<HttpReply> httpRequest(int port, const std::string& method, const std::string& target,
                                     const std::string& body, std::chrono::milliseconds timeout,
                                     const HeaderList& headers) {
  const auto deadline = Clock::now() + timeout;
  const int fd = connectLoopback(port, deadline);
  if (fd < 0) return std::nullopt;
  std::ostringstream request;
  request << method << " " << target << " HTTP/1.1\r\nHost: 127.0.0.1:" << port
          << "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request << name << ": " << value << "\r\n";
  if (!body.empty()) request << "Content-Type: application/json\r\n";
  request << "Content-Length: " << body.size() << "\r\n\r\n" << body;
  std::string received;
  const bool sent = sendAll(fd, request.str(), deadline);
  while (sent && receiveSome(fd, received, deadline)) {
  }
  ::close(fd);
  const std::size_t headEnd = received.find("\r\n\r\n");
  if (!sent || headEnd == std::string::npos || received.rfind("HTTP/1.1 ", 0) != 0) {
    return std::nullopt;
  }
  HttpReply reply;
  reply.status = std::stoi(received.substr(9, 3));
  reply.head = received.substr(0, headEnd);
  reply.body = received.substr(headEnd + 4);
  if (lowerCase(reply.head).find("transfer-encoding: chunked") != std::string::npos) {
    auto decoded = decodeChunked(reply.body);
    if (!decoded) return std::nullopt;
    reply.body = std::move(*decoded);
  }
  return reply;
}

// Performs the upgrade handshake; any answer but status 101 closes the socket and gives nullopt.
std::optional<WebSocketClient> WebSocketClient::connect(int port,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const int fd = connectLoopback(port, deadline);
  if (fd < 0) return std::nullopt;
  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  std::string received;
  bool ok = sendAll(fd, request, deadline);
  while (ok && received.find("\r\n\r\n") == std::string::npos) {
    ok = receiveSome(fd, received, deadline);
  }
  if (!ok || received.rfind("HTTP/1.1 101", 0) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // One read may bring the first frames along with the response head, so whatever follows the
  // blank line becomes the start of the buffer.
  return WebSocketClient(fd, received.substr(received.find("\r\n\r\n") + 4));
}

// The source gives up its descriptor, so only the new object closes it.
WebSocketClient::WebSocketClient(WebSocketClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

WebSocketClient::~WebSocketClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Tops the buffer up to at least `needed` bytes. It may end up holding more, which stays for the
// next frame.
bool WebSocketClient::fill(std::size_t needed, Clock::time_point deadline) {
  while (buffer_.size() < needed) {
    if (!receiveSome(fd_, buffer_, deadline)) return false;
  }
  return true;
}

// Assembles one message from its frames, taking the payload as text whatever the data opcode.
// Nullopt means a close frame, the deadline or a broken connection.
std::optional<std::string> WebSocketClient::readText(Clock::time_point deadline) {
  std::string message;
  while (true) {
    if (!fill(2, deadline)) return std::nullopt;
    const auto byte0 = static_cast<unsigned char>(buffer_[0]);
    const auto byte1 = static_cast<unsigned char>(buffer_[1]);
    const bool final = (byte0 & 0x80) != 0;
    const unsigned opcode = byte0 & 0x0f;
    std::size_t header = 2;
    std::uint64_t length = byte1 & 0x7f;
    // Lengths up to 125 fit in the second byte; 126 and 127 announce a 2- or 8-byte length,
    // highest byte first. For bytes 81 7E 01 00, `length` goes from 0 to 1 to 256 and the payload
    // starts at offset 4.
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (!fill(header + extra, deadline)) return std::nullopt;
    if (extra > 0) {
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) {
        length = (length << 8) | static_cast<unsigned char>(buffer_[header + i]);
      }
      header += extra;
    }
    if ((byte1 & 0x80) != 0) header += 4;  // servers do not mask, but be safe
    if (!fill(header + length, deadline)) return std::nullopt;
    const std::string payload = buffer_.substr(header, length);
    // Removed only once the whole frame has arrived, so the buffer starts at a frame boundary.
    buffer_.erase(0, header + length);
    if (opcode == 0x8) return std::nullopt;        // close
    // Control frames may come between the fragments of a message, so the text gathered so far is
    // kept.
    if (opcode == 0x9 || opcode == 0xA) continue;  // ping, pong
    message += payload;
    if (final) return message;
  }
}

}  // namespace hostloom::e2e
