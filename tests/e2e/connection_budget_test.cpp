// A crowd of idle connections, more than the process has descriptors for,
// cannot lock the page out: idle ones make room and the page's requests are
// answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

// prlimit gives this limit to the server; the test process needs a higher one for its side of the
// crowd.
constexpr rlim_t kChildDescriptors = 1024;
// More than the server's 1024 descriptors. With 512 connections allowed, at least 1100 - 512 = 588
// of the crowd must be closed.
constexpr std::size_t kCrowd = 1100;
constexpr std::size_t kBudget = 512;  // the server's own limit, under 1024 descriptors

// One idle client connection: connected, never sends a byte.
class IdleSocket {
 public:
  // The kernel completes the handshake for a listening socket, so connect can succeed before the
  // server accepts. On failure the object stays unconnected and the destructor closes any
  // descriptor.
  explicit IdleSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Lets the vector hold these objects. The source is left with -1, so the descriptor is closed
  // once.
  IdleSocket(IdleSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  IdleSocket& operator=(IdleSocket&&) = delete;
  ~IdleSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // The server ended it: readable, and nothing came before the end.
  bool closedByServer() const {
    // A zero timeout makes this a snapshot: nothing to read means the connection is still open.
    // MSG_PEEK leaves any byte in place, so the question can be asked again; 0 is an orderly end
    // and a negative result covers a reset.
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The test holds the crowd and then some descriptors of its own.
bool raiseOwnDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // 1100 + 256 = 1356 descriptors.
  constexpr rlim_t needed = kCrowd + 256;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max < needed) return false;
  // Raising the soft limit as far as the hard one needs no privilege; a hard limit that is too low
  // makes the test skip.
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class ConnectionBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { writeScript(stubs_.path() / "xdg-open", "exit 0"); }
  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }

  ScratchDir tmp_;
  ScratchDir stubs_;
};

TEST_F(ConnectionBudgetTest, ThePageIsAnsweredWhileMoreIdleConnectionsThanDescriptorsWait) {
  if (!raiseOwnDescriptorLimit()) GTEST_SKIP() << "this test needs 1400 descriptors itself";
  HostloomProcess::Options options(tmp_.path(), stubs_.path());
  const std::string limit = std::to_string(kChildDescriptors);
  // Sets the soft and the hard limit, as "--nofile=1024:1024"; otherwise the server would inherit
  // the limit just raised for the test. prlimit then executes the binary in its own place, so the
  // process ID still belongs to the server.
  options.wrapper = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"};
  HostloomProcess hostloom(options);
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port) << readFile(logFile());

  std::vector<IdleSocket> crowd;
  crowd.reserve(kCrowd);
  // Connections are made one after another, so the lowest indexes are the oldest.
  for (std::size_t i = 0; i < kCrowd; ++i) {
    crowd.emplace_back(*port);
    ASSERT_TRUE(crowd.back().connected()) << "connection " << i;
  }

  // Arrives behind the whole crowd, so it is answered only if idle connections give way; hence the
  // longer timeout.
  const auto interfaces = httpRequest(*port, "GET", "/interfaces", {}, 20s);
  ASSERT_TRUE(interfaces) << readFile(logFile());
  EXPECT_EQ(interfaces->status, 200);
  const auto reset = httpRequest(*port, "POST", "/reset", {}, 20s);
  ASSERT_TRUE(reset) << readFile(logFile());
  EXPECT_EQ(reset->status, 200);
  EXPECT_TRUE(waitForLog(logFile(),
                         std::regex("Connection limit reached \\(512 connections\\): closing idle "
                                    "ones\n")));

  // Counts the entire crowd afresh on each call, which works because closedByServer consumes
  // nothing.
  const auto closedCount = [&] {
    return static_cast<std::size_t>(std::ranges::count_if(
        crowd, [](const IdleSocket& socket) { return socket.closedByServer(); }));
  };
  const auto deadline = Clock::now() + 20s;
  while (closedCount() < kCrowd - kBudget && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // At least, not exactly: the page's own requests need room too.
  EXPECT_GE(closedCount(), kCrowd - kBudget) << "the oldest idle connections made room";

  // Closes the client ends, so the server's count can fall and the recovery message appear.
  crowd.clear();
  EXPECT_TRUE(waitForLog(logFile(), std::regex("Connection limit recovered\n")));
  EXPECT_TRUE(hostloom.running());
}

}  // namespace
}  // namespace hostloom::e2e
