// Ending the binary the way a user or a service manager does: Ctrl+C in the
// terminal (SIGINT) or SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

// Checks digits and separators but not ranges, so month 99 would match too. The trailing space is
// part of the pattern.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

struct StopSignal {
  const char* name;
  int number;
};

class ShutdownTest : public ::testing::TestWithParam<StopSignal> {
 protected:
  void SetUp() override { writeScript(stubs_.path() / "xdg-open", "exit 0"); }
  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }

  ScratchDir tmp_;
  ScratchDir stubs_;
};

TEST_P(ShutdownTest, EndsCaptureAndServerLogsTheLastLineAndExitsWithZero) {
  HostloomProcess hostloom(HostloomProcess::Options(tmp_.path(), stubs_.path()));
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port) << readFile(logFile());
  // The signal is sent only after an interface has been selected, so that the capture loop has
  // something to end as well as the server.
  ASSERT_TRUE(waitForLog(logFile(), std::regex("Selected initial interface: ")))
      << readFile(logFile());

  ASSERT_EQ(::kill(hostloom.pid(), GetParam().number), 0);
  const std::optional<int> status = hostloom.waitForExit(5s);
  ASSERT_TRUE(status) << "still running; log:\n" << readFile(logFile());
  EXPECT_EQ(*status, 0);
  const std::string log = readFile(logFile());
  // Other stamped lines may stand between the two messages, but the capture loop must close first
  // and the shutdown line must be the last. The leading newline ties the first stamp to the start
  // of a line.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\n" + kStamp + "Interface channel closed\\. Exiting capture loop\\.\n(" +
                      kStamp + "[^\n]*\n)*" + kStamp + "--- Shutting down ---\n$")))
      << log;
  EXPECT_FALSE(httpRequest(*port, "GET", "/interfaces", {}, 1s)) << "the server is gone";
  EXPECT_EQ(hostloom.standardError(), "");
}

// The generator makes the signal name the suffix of the test name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, ShutdownTest,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM},
                                           StopSignal{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostloom::e2e
