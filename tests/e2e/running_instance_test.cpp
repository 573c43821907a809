// What a desktop entry and a service manager ask of the binary: one Hostloom
// per user with --reuse (a second start opens the first one's page and
// ends), a fixed port, no browser, and the page's Quit, which ends the
// program as SIGTERM does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "e2e_support.hpp"
#include "loopback_socket.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// A port nobody listens on right now.
int freeLoopbackPort() {
  testing::Socket probe(AF_INET, SOCK_STREAM);
  probe.bindLoopback();
  return probe.port();
}

class RunningInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each start opens the page by appending its URL here.
    writeScript(stubs_.path() / "xdg-open", "echo \"$1\" >>\"" + opened().string() + "\"");
    ::chmod(runtime_.path().c_str(), 0700);
  }
  HostloomProcess::Options options(std::vector<std::string> arguments, const fs::path& tmp) const {
    HostloomProcess::Options result(tmp, stubs_.path());
    result.arguments = std::move(arguments);
    result.extraEnvironment = {{"XDG_RUNTIME_DIR", runtime_.path().string()}};
    return result;
  }
  fs::path opened() const { return stubs_.path() / "opened.txt"; }
  fs::path instanceFile() const { return runtime_.path() / "hostloom.instance"; }
  static std::string urlOf(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  ScratchDir first_;
  ScratchDir second_;
  ScratchDir stubs_;
  ScratchDir runtime_;
};

TEST_F(RunningInstanceTest, ASecondReuseStartOpensTheRunningPageWhileAPlainStartRunsBeside) {
  HostloomProcess running(options({"--reuse"}, first_.path()));
  const std::optional<int> port = waitForServerPort(first_.path() / "hostloom-log.txt");
  ASSERT_TRUE(port) << readFile(first_.path() / "hostloom-log.txt");
  ASSERT_TRUE(waitForLog(opened(), std::regex("^" + urlOf(*port) + "\n$")));
  EXPECT_EQ(readFile(instanceFile()),
            "url " + urlOf(*port) + "\npid " + std::to_string(running.pid()) + "\n");

  HostloomProcess again(options({"--reuse"}, second_.path()));
  EXPECT_EQ(again.waitForExit(kStartupTimeout), 0) << again.standardError();
  EXPECT_EQ(readFile(opened()), urlOf(*port) + "\n" + urlOf(*port) + "\n");
  EXPECT_FALSE(fs::exists(second_.path() / "hostloom-log.txt")) << "it started nothing";

  HostloomProcess beside(options({"--no-browser"}, second_.path()));
  const std::optional<int> otherPort = waitForServerPort(second_.path() / "hostloom-log.txt");
  ASSERT_TRUE(otherPort) << readFile(second_.path() / "hostloom-log.txt");
  EXPECT_NE(*otherPort, *port);
  EXPECT_TRUE(running.running());
  EXPECT_TRUE(beside.running());
  EXPECT_EQ(readFile(opened()), urlOf(*port) + "\n" + urlOf(*port) + "\n") << "--no-browser";
}

TEST_F(RunningInstanceTest, AReuseStartAfterTheFirstEndedStartsAgain) {
  {
    HostloomProcess ended(options({"--reuse", "--no-browser"}, first_.path()));
    ASSERT_TRUE(waitForServerPort(first_.path() / "hostloom-log.txt"));
    ASSERT_TRUE(waitForLog(instanceFile(), std::regex("pid ")));
  }  // killed: the file stays, its lock does not
  HostloomProcess next(options({"--reuse", "--no-browser"}, second_.path()));
  EXPECT_TRUE(waitForServerPort(second_.path() / "hostloom-log.txt"))
      << readFile(second_.path() / "hostloom-log.txt");
}

TEST_F(RunningInstanceTest, ARuntimeFileOthersMayWriteIsNotTrusted) {
  {
    const int fd = ::open(instanceFile().c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ::chmod(instanceFile().c_str(), 0666);
  HostloomProcess hostloom(options({"--reuse", "--no-browser"}, first_.path()));
  const fs::path log = first_.path() / "hostloom-log.txt";
  ASSERT_TRUE(waitForServerPort(log)) << readFile(log);
  EXPECT_TRUE(waitForLog(
      log,
      std::regex("Warning: --reuse: " + instanceFile().string() +
                 " is not a file of this user that only it may write to; starting without it")))
      << readFile(log);
}

TEST_F(RunningInstanceTest, PortServesOnTheGivenPortAndATakenOneEndsTheStart) {
  const int free = freeLoopbackPort();
  HostloomProcess hostloom(
      options({"--port", std::to_string(free), "--no-browser"}, first_.path()));
  const std::optional<int> port = waitForServerPort(first_.path() / "hostloom-log.txt");
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, free);
  const auto reply = httpRequest(free, "GET", "/interfaces");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  HostloomProcess clash(options({"--port", std::to_string(free), "--no-browser"}, second_.path()));
  EXPECT_EQ(clash.waitForExit(kStartupTimeout), 1);
  EXPECT_TRUE(waitForLog(second_.path() / "hostloom-log.txt",
                         std::regex("Failed to listen on a port: .*in use")))
      << readFile(second_.path() / "hostloom-log.txt");
  EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(RunningInstanceTest, QuitEndsTheProgramWithTheLastLineAndStatusZero) {
  HostloomProcess hostloom(options({"--no-browser"}, first_.path()));
  const fs::path log = first_.path() / "hostloom-log.txt";
  const std::optional<int> port = waitForServerPort(log);
  ASSERT_TRUE(port) << readFile(log);
  const std::string origin = urlOf(*port);

  const auto foreign =
      httpRequest(*port, "POST", "/quit", {}, 5s, {{"Origin", "http://example.com"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  const auto asGet = httpRequest(*port, "GET", "/quit", {}, 5s, {{"Origin", origin}});
  ASSERT_TRUE(asGet);
  EXPECT_EQ(asGet->status, 405);
  EXPECT_TRUE(hostloom.running());

  const auto quit = httpRequest(*port, "POST", "/quit", {}, 5s, {{"Origin", origin}});
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quit->body, "Quitting\n");
  EXPECT_EQ(hostloom.waitForExit(5s), 0) << readFile(log);
  EXPECT_TRUE(std::regex_search(
      readFile(log), std::regex(kStamp + "Handling /quit request\n(" + kStamp + "[^\n]*\n)*" +
                                kStamp + "--- Shutting down ---\n$")))
      << readFile(log);
}

}  // namespace
}  // namespace hostloom::e2e
