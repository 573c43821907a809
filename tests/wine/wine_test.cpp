// hostloom.exe, cross-built for Windows, run under Wine and checked from the
// Linux side: its log in Windows' temporary folder, the wpcap.dll load
// failure, the browser opener's failure path and live capture through Wine's
// wpcap.dll.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "loopback_traffic.hpp"
#include "veth_pair.hpp"
#include "wine_prefix.hpp"

namespace hostloom::wine {
namespace {

namespace fs = std::filesystem;
using e2e::HostloomProcess;
using e2e::HttpReply;
using namespace std::chrono_literals;

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Wine's own start-up of a program is slower than a native one.
constexpr auto kWineTimeout = 30s;

std::string regexEscape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The strings of a flat JSON array of strings, such as /interfaces answers.
std::vector<std::string> stringsOf(const std::string& json) {
  std::vector<std::string> out;
  static const std::regex item(R"re("((?:[^"\\]|\\.)*)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), item); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Wine hands http URLs to its winebrowser, which runs the host's xdg-open
// from PATH. By default winebrowser is disabled, so ShellExecuteW fails and
// no browser ever starts.
struct Launch {
  std::string dllOverrides = "winebrowser.exe=d";
  std::string path = "/usr/bin:/bin";
};

class WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prefix_ = std::make_unique<WinePrefix>(HOSTLOOM_WINE_PREFIX); }
  static void TearDownTestSuite() { prefix_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(HOSTLOOM_WINDOWS_BINARY))
        << HOSTLOOM_WINDOWS_BINARY << " is missing: build the windows preset first";
    fs::remove(logFile());
  }

  static fs::path logFile() { return prefix_->tempDir() / "hostloom-log.txt"; }

  std::unique_ptr<HostloomProcess> start(const Launch& launch = {}) {
    // TMPDIR stays as it is: wineserver keeps its socket under it, and a
    // program that looks elsewhere starts a second server on the same
    // prefix, blind to what the first holds in memory.
    const char* tmpdir = std::getenv("TMPDIR");
    HostloomProcess::Options options(tmpdir && *tmpdir ? tmpdir : "/tmp", scratch_.path());
    options.wrapper = {kWineLauncher};
    options.binary = HOSTLOOM_WINDOWS_BINARY;
    options.extraEnvironment = {{"PATH", launch.path}, {"WINEDLLOVERRIDES", launch.dllOverrides}};
    return std::make_unique<HostloomProcess>(options);
  }

  static std::optional<int> waitForPort() {
    const auto match = e2e::waitForLog(
        logFile(), std::regex(R"(--- Server starting on http://127\.0\.0\.1:(\d+) ---\n)"),
        kWineTimeout);
    if (!match) return std::nullopt;
    return std::stoi((*match)[1]);
  }

  static inline std::unique_ptr<WinePrefix> prefix_;
  e2e::ScratchDir scratch_;
};

TEST_F(WineTest, LogsIntoWindowsTempFolderAndTheNextRunAppends) {
  const std::string windowsLogPath = prefix_->windowsTempDir() + "\\hostloom-log.txt";
  const std::string firstRunLog = [&] {
    const auto hostloom = start();
    const std::optional<int> port = waitForPort();
    EXPECT_TRUE(port) << e2e::readFile(logFile()) << hostloom->standardError();
    return e2e::readFile(logFile());
  }();
  const std::regex opening("^" + kStamp + "--- NEW SESSION STARTED ---\n" + kStamp +
                           "--- Log file path: " + regexEscape(windowsLogPath) + " ---\n");
  EXPECT_TRUE(std::regex_search(firstRunLog, opening)) << firstRunLog;

  const auto second = start();
  ASSERT_TRUE(e2e::waitForLog(logFile(), std::regex("(--- Server starting on [^\n]*\n[^]*){2}"),
                              kWineTimeout))
      << e2e::readFile(logFile());
  const std::string bothRuns = e2e::readFile(logFile());
  EXPECT_EQ(bothRuns.compare(0, firstRunLog.size(), firstRunLog), 0) << bothRuns;
  EXPECT_TRUE(std::regex_search(bothRuns.substr(firstRunLog.size()),
                                std::regex(kStamp + "--- NEW SESSION STARTED ---\n")))
      << bothRuns;
}

TEST_F(WineTest, LogPathWithNonAsciiFolderIsWrittenAsUtf8) {
  const std::string usual = prefix_->windowsTempDir();
  struct RestoreTemp {
    std::string path;
    ~RestoreTemp() { prefix_->useTempDir(path); }
  } restore{usual};
  prefix_->useTempDir(usual + "\\Temp \u00dcn\u00efc\u00f8d\u00e9 \u2713");
  const auto hostloom = start();
  ASSERT_TRUE(waitForPort()) << e2e::readFile(logFile()) << hostloom->standardError();
  EXPECT_TRUE(std::regex_search(
      e2e::readFile(logFile()),
      std::regex(kStamp + "--- Log file path: " +
                 regexEscape(prefix_->windowsTempDir() + "\\hostloom-log.txt") + " ---\n")))
      << e2e::readFile(logFile());
}

TEST_F(WineTest, WithoutWpcapDllTheRunEndsWithTheLoadErrorAndStatusOne) {
  const auto hostloom = start({.dllOverrides = "winebrowser.exe=d;wpcap=d"});
  EXPECT_EQ(hostloom->waitForExit(kWineTimeout), 1);
  const std::string log = e2e::readFile(logFile());
  EXPECT_TRUE(std::regex_search(
      log, std::regex(kStamp + "Failed to get network interfaces: couldn't load wpcap\\.dll\n$")))
      << log;
  EXPECT_EQ(log.find("Server starting"), std::string::npos) << log;
}

TEST_F(WineTest, EveryCaptureOperationRetriesLoadingWpcapDll) {
  const std::string overrides = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
  ASSERT_EQ(prefix_->run({"reg", "add", overrides, "/v", "wpcap", "/d", "", "/f"}), 0);
  struct LiftOverride {
    std::string key;
    ~LiftOverride() { prefix_->run({"reg", "delete", key, "/v", "wpcap", "/f"}); }
  } lift{overrides};
  // The check disables nothing itself: it lifts the override half way and
  // expects the next listing to load the library.
  const WinePrefix::Output check = prefix_->capture({HOSTLOOM_WPCAP_RETRY_CHECK});
  EXPECT_EQ(check.status, 0) << check.text;
  // Its console output has Windows line ends.
  EXPECT_TRUE(std::regex_match(check.text, std::regex("ok\r?\n"))) << check.text;
}

TEST_F(WineTest, BrowserOpenerFailureIsLoggedAndThePageIsStillServed) {
  const auto hostloom = start();
  const std::optional<int> port = waitForPort();
  ASSERT_TRUE(port) << e2e::readFile(logFile());
  const std::string url = "http://127.0.0.1:" + std::to_string(*port);
  const std::regex failure(kStamp + "Opening browser at " + regexEscape(url) + "\n" + kStamp +
                           "Warning: could not open browser: [^\n]+\n" + kStamp +
                           "--- Please open this URL in your browser: " + regexEscape(url) +
                           " ---\n");
  EXPECT_TRUE(e2e::waitForLog(logFile(), failure, kWineTimeout))
      << e2e::readFile(logFile()) << hostloom->standardError();

  const std::optional<HttpReply> page = e2e::httpRequest(*port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // A build that embeds the chart library names its own copy in the page and
  // serves it; otherwise the page is the joined page as it stands.
  std::string expected = e2e::readFile(HOSTLOOM_PAGE_FILE);
  const std::string served = std::string("src=\"") + HOSTLOOM_ECHARTS_SERVED_PATH + "\"";
  if (page->body.find(served) != std::string::npos) {
    const auto from = expected.find("src=\"https://");
    ASSERT_NE(from, std::string::npos);
    expected.replace(from, expected.find('"', from + 5) + 1 - from, served);
    const std::optional<HttpReply> library =
        e2e::httpRequest(*port, "GET", HOSTLOOM_ECHARTS_SERVED_PATH);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->status, 200);
    EXPECT_TRUE(library->body == e2e::readFile(HOSTLOOM_ECHARTS_FILE)) << "the npm package's file";
  }
  EXPECT_EQ(page->body, expected);
}

TEST_F(WineTest, BrowserOpenerHandsTheUrlToTheShellsHandler) {
  e2e::ScratchDir stubs;
  const fs::path received = stubs.path() / "received";
  e2e::writeScript(stubs.path() / "xdg-open", "echo \"$@\" > '" + received.string() + "'");
  const auto hostloom =
      start({.dllOverrides = "", .path = stubs.path().string() + ":/usr/bin:/bin"});
  const std::optional<int> port = waitForPort();
  ASSERT_TRUE(port) << e2e::readFile(logFile());
  const std::string url = "http://127.0.0.1:" + std::to_string(*port);
  // winebrowser passes the URL on in its canonical form, with a final "/".
  EXPECT_TRUE(e2e::waitForLog(received, std::regex("^" + regexEscape(url) + "/?\n$"), kWineTimeout))
      << e2e::readFile(received);
  EXPECT_TRUE(
      std::regex_search(e2e::readFile(logFile()),
                        std::regex(kStamp + "Opening browser at " + regexEscape(url) + "\n")));
  EXPECT_EQ(e2e::readFile(logFile()).find("Warning: could not open browser"), std::string::npos)
      << e2e::readFile(logFile());
}

TEST_F(WineTest, CapturesLoopbackTrafficThroughWinesWpcapDll) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "Wine's wpcap.dll captures through libpcap, which needs root";
  const auto hostloom = start();
  const std::optional<int> port = waitForPort();
  ASSERT_TRUE(port) << e2e::readFile(logFile());

  const std::optional<HttpReply> listed = e2e::httpRequest(*port, "GET", "/interfaces");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  // Wine's wpcap.dll describes each device by its Linux interface name.
  const std::vector<std::string> interfaces = stringsOf(listed->body);
  ASSERT_FALSE(interfaces.empty()) << listed->body;
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "lo"), interfaces.end())
      << listed->body;
  ASSERT_TRUE(e2e::waitForLog(
      logFile(),
      std::regex("LIVE Packet capture started on " + regexEscape(interfaces.front()) + "\n"),
      kWineTimeout))
      << e2e::readFile(logFile());

  const std::optional<HttpReply> switched =
      e2e::httpRequest(*port, "POST", "/set-interface", R"({"interface":"lo"})", 15s);
  ASSERT_TRUE(switched);
  ASSERT_EQ(switched->status, 200);
  ASSERT_TRUE(
      e2e::waitForLog(logFile(), std::regex("LIVE Packet capture started on lo\n"), kWineTimeout))
      << e2e::readFile(logFile());
  e2e::expectLoopbackTrafficInGraphAndDeltas(*port);
}

// A device no frame crosses: the capture loop must still take requests
// between two reads, which under Wine come from the host's libpcap. A read
// waiting for a frame shows as the 5 s "still opening" answer (202).
TEST_F(WineTest, RequestsAreTakenWhileTheCapturedDeviceIsIdle) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "Wine's wpcap.dll captures through libpcap, which needs root";
  testing::VethPair idle;
  // Without a carrier not even the kernel's own IPv6 start-up crosses it.
  ASSERT_TRUE(idle.takePeerDown());
  const auto hostloom = start();
  const std::optional<int> port = waitForPort();
  ASSERT_TRUE(port) << e2e::readFile(logFile());
  const auto post = [&](const std::string& path, const std::string& body) {
    return e2e::httpRequest(*port, "POST", path, body, 15s).value_or(HttpReply{});
  };

  const std::string onIdle = R"({"interface":")" + idle.name() + R"("})";
  EXPECT_EQ(post("/set-interface", onIdle).status, 200) << e2e::readFile(logFile());
  const HttpReply refused = post("/set-filter", R"({"filter":"udp and port (("})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("syntax error"), std::string::npos) << refused.body;
  EXPECT_EQ(post("/set-filter", R"({"filter":"udp"})").status, 200);
  EXPECT_EQ(post("/set-filter", R"({"filter":""})").status, 200);
  EXPECT_EQ(post("/set-interface", R"({"interface":"lo"})").status, 200)
      << e2e::readFile(logFile());
}

}  // namespace
}  // namespace hostloom::wine
