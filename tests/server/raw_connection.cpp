/*
 * A blocking client on one IPv4 loopback socket, where reads go through `receive`, which polls and
 * then reads once. `receiveAnswer` gathers those bytes in `pending_` until a whole answer is
 * there, while `waitForEnd` throws them away. Once `ended_` is set it stays set and no more reads
 * are tried. Bytes taken by a direct `receive` never reach `pending_`, so mixing the calls can
 * split an answer.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hostloom::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative timeout would make poll wait without end.
int waitMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<std::size_t> contentLength(const std::string& head) {
  // The leading line break ties the name to the start of a header line, so "x-content-length:"
  // does not match.
  static constexpr std::string_view kName = "\r\ncontent-length:";
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find(kName);
  if (at == std::string::npos) return std::nullopt;
  // stoul skips the blank after the colon and stops at the line end; a value without digits makes
  // it throw.
  return std::stoul(lower.substr(at + kName.size()));
}

}  // namespace

RawConnection::RawConnection(unsigned short port, int receiveBuffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // The size must be set before connect, since the TCP window scale is agreed on in the handshake.
  if (receiveBuffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, so it is saved first. The destructor does not run when a
    // constructor throws, hence the close here.
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process. The loop covers partial sends.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string RawConnection::receive(std::size_t most, std::chrono::milliseconds wait) {
  if (ended_) return {};
  pollfd ready{fd_, POLLIN, 0};
  // A timeout and a failed poll both return empty and leave `ended_` unset.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return {};
  std::string out(most, '\0');
  const ssize_t got = ::recv(fd_, out.data(), most, 0);
  // Zero is an orderly close and a negative result an error; both count as the end.
  if (got <= 0) {
    ended_ = true;
    return {};
  }
  out.resize(static_cast<std::size_t>(got));
  received_ += out.size();
  return out;
}

std::optional<std::string> RawConnection::receiveAnswer(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const auto headEnd = pending_.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      // With the head ending at 100 and a length of 19, the answer takes 100 + 4 + 19 = 123 bytes.
      // Without a Content-Length it ends at the blank line.
      const std::size_t total =
          headEnd + 4 + contentLength(pending_.substr(0, headEnd)).value_or(0);
      if (pending_.size() >= total) {
        std::string answer = pending_.substr(0, total);
        // Bytes beyond this answer stay for the next call, which matters when answers arrive
        // together.
        pending_.erase(0, total);
        return answer;
      }
    }
    // Tested after the parse, so an answer already buffered is still returned after a close or at
    // the deadline.
    if (ended_ || Clock::now() >= deadline) return std::nullopt;
    pending_ += receive(64 * 1024, std::chrono::milliseconds(waitMs(deadline)));
  }
}

bool RawConnection::waitForEnd(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!ended_ && Clock::now() < deadline) {
    receive(64 * 1024, std::chrono::milliseconds(waitMs(deadline)));
  }
  return ended_;
}

}  // namespace hostloom::testing
