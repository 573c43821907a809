// The browser opener as a user meets it: a stub xdg-open first on PATH
// stands in for the desktop, so no real browser ever opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

std::string escapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class BrowserOpenerTest : public ::testing::Test {
 protected:
  // The stub directory becomes the child's whole PATH, so an installed xdg-open cannot be found.
  // It also means stub scripts must name external programs by absolute path.
  HostloomProcess::Options options(
      std::vector<std::pair<std::string, std::string>> extra = {}) const {
    HostloomProcess::Options result(tmp_.path(), stubs_.path());
    result.extraEnvironment = std::move(extra);
    return result;
  }
  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }
  std::string urlOf(int port) const { return "http://127.0.0.1:" + std::to_string(port); }

  // Both directories outlive a HostloomProcess declared in a test body, so the process is killed
  // before its files go.
  ScratchDir tmp_;
  ScratchDir stubs_;
};

struct LauncherFailure {
  const char* name;
  std::optional<std::string> stub;  // no stub: xdg-open is not on PATH at all
  std::string error;
};

class BrowserOpenerFailureTest : public BrowserOpenerTest,
                                 public ::testing::WithParamInterface<LauncherFailure> {};

TEST_P(BrowserOpenerFailureTest, LogsWarningAndUrlToOpenByHandAndKeepsServing) {
  // The stub has to exist before the process starts, as the opener may run at any moment after
  // that. Without one, PATH is an empty directory and the start fails with "No such file or
  // directory".
  if (GetParam().stub) writeScript(stubs_.path() / "xdg-open", *GetParam().stub);
  HostloomProcess hostloom(options());
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port);
  const std::string url = escapeRegex(urlOf(*port));

  // `.` does not match a newline, so each `.*` covers only the start of its own line and the three
  // messages must follow one another directly. Group 1 is the error text.
  const auto lines = waitForLog(
      logFile(),
      std::regex("Opening browser at " + url + "\n.*Warning: could not open browser: (.*)\n" +
                 ".*--- Please open this URL in your browser: " + url + " ---\n"));
  ASSERT_TRUE(lines) << readFile(logFile());
  EXPECT_EQ((*lines)[1], GetParam().error);

  // The failure touches nothing else: the URL works when opened by hand.
  EXPECT_TRUE(hostloom.running());
  const std::optional<HttpReply> page = httpRequest(*port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, BrowserOpenerFailureTest,
    ::testing::Values(LauncherFailure{"ExitsNonZero", "exit 3", "xdg-open exited with status 3"},
                      LauncherFailure{"Missing", std::nullopt,
                                      "cannot start xdg-open: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserOpenerTest, LauncherGetsTheUrlAsItsOnlyArgumentAfterTheServerLine) {
  const fs::path record = stubs_.path() / "arguments";
  // Prints the argument count and then each argument on a line of its own, so extra or split
  // arguments would change the record.
  writeScript(stubs_.path() / "xdg-open",
              "printf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'");
  HostloomProcess hostloom(options());
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port);

  // The launcher runs as a process of its own and may lag behind the log. Until it writes, the
  // record reads as empty and does not match.
  ASSERT_TRUE(waitForLog(record, std::regex("\n$"))) << "the launcher never ran";
  EXPECT_EQ(readFile(record), "1\n" + urlOf(*port) + "\n");
  const std::string log = readFile(logFile());
  const std::size_t serverLine = log.find("--- Server starting on " + urlOf(*port) + " ---");
  const std::size_t openingLine = log.find("Opening browser at " + urlOf(*port) + "\n");
  ASSERT_NE(openingLine, std::string::npos) << log;
  // A missing server line fails here too: npos is the largest size_t, so it is not less than a
  // found position.
  EXPECT_LT(serverLine, openingLine);
  EXPECT_EQ(log.find("Warning: could not open browser"), std::string::npos) << log;
}

TEST_F(BrowserOpenerTest, UnderSudoTheLauncherRunsAsTheInvokingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  ScratchDir output;
  // The stub creates its record as uid 65534, and a ScratchDir lets other users read and search
  // but not write.
  fs::permissions(output.path(), fs::perms::all);
  const fs::path record = output.path() / "identity";
  writeScript(stubs_.path() / "xdg-open",
              "{ /usr/bin/id -u; /usr/bin/id -g; } > '" + record.string() + "'");
  // childEnvironment drops inherited SUDO_ variables but keeps the ones given here.
  HostloomProcess hostloom(
      options({{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}}));
  ASSERT_TRUE(waitForServerPort(logFile()));

  // The two ids come from separate commands, so the pattern waits for the second newline.
  ASSERT_TRUE(waitForLog(record, std::regex("\n.*\n"))) << readFile(logFile());
  EXPECT_EQ(readFile(record), "65534\n65534\n");
}

}  // namespace
}  // namespace hostloom::e2e
