// The binary's start-up as a user meets it: the log file, the console on a
// fatal start, and the port it serves on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

// Ends with a space, so patterns append the message text directly after it.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Puts a backslash before each special character, so "a.b" becomes "a\.b"; unescaped, the dots in
// a path would match any character. In the replacement, $& stands for the matched text.
std::string escapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Unlike the directories, the process is not part of the fixture: tests differ in how many they
// start and in which temporary directory each one gets.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { writeScript(stubs_.path() / "xdg-open", "exit 0"); }

  HostloomProcess::Options options(const fs::path& tmpDir) const {
    return HostloomProcess::Options(tmpDir, stubs_.path());
  }
  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }

  ScratchDir tmp_;
  ScratchDir stubs_;
};

TEST_F(StartupTest, LogGainsSessionBannerPathAndServerLine) {
  HostloomProcess hostloom(options(tmp_.path()));
  ASSERT_TRUE(waitForServerPort(logFile())) << readFile(logFile());

  // The caret and the unbroken sequence require the banner to be the first line of a new log and
  // the path to be the second.
  const std::string expectedStart = "^" + kStamp + "--- NEW SESSION STARTED ---\n" + kStamp +
                                    "--- Log file path: " + escapeRegex(logFile().string()) +
                                    " ---\n";
  const std::string log = readFile(logFile());
  EXPECT_TRUE(std::regex_search(log, std::regex(expectedStart))) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(kStamp + R"(--- Server starting on http://127\.0\.0\.1:\d+ ---\n)")))
      << log;
  EXPECT_TRUE(hostloom.running());
  EXPECT_EQ(hostloom.standardError(), "");
}

TEST_F(StartupTest, SecondRunAppendsAfterTheFirst) {
  {
    std::ofstream earlier(logFile());
    earlier << "a line from long ago\n";
  }
  {
    // The enclosing block destroys the first process object before the log is read, so afterFirst
    // can serve as the exact prefix expected later.
    HostloomProcess first(options(tmp_.path()));
    ASSERT_TRUE(waitForServerPort(logFile()));
  }
  const std::string afterFirst = readFile(logFile());
  HostloomProcess second(options(tmp_.path()));
  // Waiting for the port would be satisfied by the first run's line, so the pattern asks for two
  // server lines. [^] matches any character including a newline, which lets the repetition span
  // the lines between them.
  ASSERT_TRUE(waitForLog(logFile(), std::regex("(--- Server starting on [^\n]*\n[^]*){2}")));

  const std::string log = readFile(logFile());
  EXPECT_EQ(log.substr(0, afterFirst.size()), afterFirst);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // starts-with test.
  EXPECT_EQ(log.rfind("a line from long ago\n", 0), 0u);
  EXPECT_TRUE(std::regex_search(log.substr(afterFirst.size()),
                                std::regex("^" + kStamp + "--- NEW SESSION STARTED ---\n")))
      << log;
}

TEST_F(StartupTest, UnopenableLogFilePrintsDatedErrorAndExitsWithOne) {
  // A regular file where the temporary directory should be: opening a file
  // inside it fails even for root.
  const fs::path notADirectory = tmp_.path() / "not-a-directory";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // process starts.
  std::ofstream(notADirectory) << "plain file\n";

  HostloomProcess hostloom(options(notADirectory));
  const std::optional<int> status = hostloom.waitForExit(kStartupTimeout);

  ASSERT_TRUE(status) << "still running with an unopenable log file";
  EXPECT_EQ(*status, 1);
  const std::string console = hostloom.standardError();
  // regex_match must cover the whole console output, so a second line of any kind would fail the
  // test.
  EXPECT_TRUE(std::regex_match(
      console,
      std::regex("^" + kStamp + "error opening file: [^\n]*" +
                 escapeRegex((notADirectory / "hostloom-log.txt").string()) + "[^\n]*\n$")))
      << console;
}

TEST_F(StartupTest, TwoRunsAtOnceGetDifferentPorts) {
  // With a directory each, the runs write separate logs, and each port is read from the log of its
  // own process.
  ScratchDir otherTmp;
  HostloomProcess first(options(tmp_.path()));
  HostloomProcess second(options(otherTmp.path()));
  const std::optional<int> firstPort = waitForServerPort(logFile());
  const std::optional<int> secondPort = waitForServerPort(otherTmp.path() / "hostloom-log.txt");
  ASSERT_TRUE(firstPort && secondPort);

  EXPECT_NE(*firstPort, *secondPort);
  // Both processes are still alive here, so each port has to be served while the other one is in
  // use.
  for (const int port : {*firstPort, *secondPort}) {
    const std::optional<HttpReply> page = httpRequest(port, "GET", "/");
    ASSERT_TRUE(page) << "no answer on port " << port;
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Hostloom</title>"), std::string::npos);
  }
}

TEST_F(StartupTest, CaptureStartsOnTheFirstListedInterface) {
  HostloomProcess hostloom(options(tmp_.path()));
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port);

  const std::optional<HttpReply> interfaces = httpRequest(*port, "GET", "/interfaces");
  ASSERT_TRUE(interfaces);
  std::smatch first;
  // From ["eth0","lo"] the group takes eth0. The re delimiter is needed because the pattern itself
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  ASSERT_TRUE(std::regex_search(interfaces->body, first, std::regex(R"re(^\["([^"\\]*)")re")))
      << interfaces->body;
  EXPECT_TRUE(waitForLog(logFile(),
                         std::regex("Selected initial interface: " + escapeRegex(first[1]) + "\n")))
      << readFile(logFile());
}

// Start-up failures after the log file is open, provoked in a network
// namespace of the binary's own: there every device lacks an address, or
// the loopback interface is down so no port on it can be opened.
struct IsolatedFailure {
  // Becomes the suffix of the test name, so only letters, digits and underscores are allowed.
  const char* name;
  std::vector<std::string> wrapper;
  // The test appends the end anchor, so the pattern has to include the final newline.
  std::string lastLines;  // pattern for the end of the log
};

const std::string kUnshare = "/usr/bin/unshare";
const std::string kIp = "/usr/sbin/ip";

class IsolatedStartupTest : public StartupTest,
                            public ::testing::WithParamInterface<IsolatedFailure> {
 protected:
  void SetUp() override {
    // The base SetUp has to be called explicitly, or the xdg-open stub would not be written.
    StartupTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    // Creates a namespace for real instead of only looking for the program, since unshare may be
    // installed and still be refused.
    if (runToEnd({kUnshare, "--net", "/bin/true"}) != 0 || runToEnd({kIp, "-V"}) != 0) {
      GTEST_SKIP() << "network namespaces (unshare, ip) are not available here";
    }
  }
};

TEST_P(IsolatedStartupTest, LogsWhyAsLastLineAndExitsWithOne) {
  HostloomProcess::Options isolated = options(tmp_.path());
  isolated.wrapper = GetParam().wrapper;
  HostloomProcess hostloom(isolated);

  const std::optional<int> status = hostloom.waitForExit(kStartupTimeout);
  ASSERT_TRUE(status) << readFile(logFile());
  EXPECT_EQ(*status, 1);
  const std::string log = readFile(logFile());
  EXPECT_TRUE(std::regex_search(log, std::regex("^" + kStamp + "--- NEW SESSION STARTED ---\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(GetParam().lastLines + "$"))) << log;
  // Both failures must come before the server is announced.
  EXPECT_EQ(log.find("Server starting"), std::string::npos) << log;
  // Once the log is open the reason goes there and the console stays empty, unlike the start with
  // an unopenable log file.
  EXPECT_EQ(hostloom.standardError(), "");
}

// A new network namespace has only a loopback device, down and without an address, which is the
// first case. In the second, lo is given an address, so the device check passes, but it stays down
// and no port on it can be opened. With sh -c the argument after the script becomes $0, here the
// command to run; exec replaces the shell with it, so the exit status is that command's own.
INSTANTIATE_TEST_SUITE_P(
    Namespaces, IsolatedStartupTest,
    ::testing::Values(
        IsolatedFailure{"NoDeviceHasAnAddress",
                        {kUnshare, "--net"},
                        "\n" + kStamp + "Warning: No devices with addresses found[^\n]*\n" +
                            kStamp + "No network interfaces with addresses found\\.\n"},
        IsolatedFailure{"NoPortCanBeOpened",
                        {kUnshare, "--net", "/bin/sh", "-c",
                         kIp + " addr add 192.0.2.1/24 dev lo && exec \"$0\""},
                        "\n" + kStamp + "Failed to listen on a port: [^\n]+\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostloom::e2e
