// What the running binary may still do once start-up is over, read from
// /proc for each way it can be started, and that capture still switches
// interfaces with only that left.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "loopback_traffic.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kTestUser = "hostloom-e2e";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kSudo = "/usr/bin/sudo";
const std::string kSetcap = "/usr/sbin/setcap";
const std::string kUnshare = "/usr/bin/unshare";
// cap_net_admin (12) and cap_net_raw (13).
const std::string kCaptureRights = "0000000000003000";
const std::string kNoRights = "0000000000000000";
constexpr uid_t kNobody = 65534;

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// A system account of the tests' own, made on first use and kept.
std::optional<Account> testAccount() {
  if (::getpwnam(kTestUser.c_str()) == nullptr &&
      runToEnd({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                "/usr/sbin/nologin", kTestUser}) != 0) {
    return std::nullopt;
  }
  const passwd* entry = ::getpwnam(kTestUser.c_str());
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

std::vector<std::string> asTestUser() {
  return {kSetpriv, "--reuid=" + kTestUser, "--regid=" + kTestUser, "--init-groups"};
}

// Lets the test user run exactly this build's binary as root without a
// password, with PATH the stub directory and TMPDIR allowed on sudo's
// command line (sudo is set-uid, so glibc drops the caller's TMPDIR before
// sudo sees it); removed again with the test.
class SudoersRule {
 public:
  explicit SudoersRule(const fs::path& stubDir) {
    std::ofstream(path_, std::ios::trunc)
        << "Defaults:" << kTestUser << " secure_path=\"" << stubDir.string() << "\"\n"
        << "Defaults:" << kTestUser << " env_keep += \"TMPDIR XDG_RUNTIME_DIR\"\n"
        << kTestUser << " ALL=(root) NOPASSWD: " << hostloomBinary() << "\n";
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read);
  }
  SudoersRule(const SudoersRule&) = delete;
  SudoersRule& operator=(const SudoersRule&) = delete;
  ~SudoersRule() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  fs::path path_ = "/etc/sudoers.d/hostloom-e2e";
};

std::string firstLine(const fs::path& path) {
  std::string line;
  std::ifstream in(path);
  std::getline(in, line);
  return line;
}

// The process named hostloom that `launcher` is or has among its ancestors:
// sudo runs the binary as its child.
std::optional<pid_t> findHostloom(pid_t launcher) {
  const auto parentOf = [](pid_t pid) -> pid_t {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string skip;
    pid_t parent = 0;
    stat.ignore(4096, ')');
    stat >> skip >> parent;
    return parent;
  };
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (firstLine(entry.path() / "comm") != "hostloom") continue;
    for (pid_t at = pid; at > 1; at = parentOf(at)) {
      if (at == launcher) return pid;
    }
  }
  return std::nullopt;
}

// Fields of /proc/PID/status (or of one of its threads), values trimmed.
std::map<std::string, std::string> statusOf(const fs::path& statusFile) {
  std::map<std::string, std::string> fields;
  std::istringstream in(readFile(statusFile));
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

std::string fourTimes(unsigned id) {
  const std::string text = std::to_string(id);
  return text + "\t" + text + "\t" + text + "\t" + text;
}

// Killing sudo leaves its child running, so the binary itself is killed,
// found again while the launcher is not yet reaped so no pid can be reused.
class KillHostloomUnder {
 public:
  explicit KillHostloomUnder(pid_t launcher) : launcher_(launcher) {}
  KillHostloomUnder(const KillHostloomUnder&) = delete;
  KillHostloomUnder& operator=(const KillHostloomUnder&) = delete;
  ~KillHostloomUnder() {
    if (const std::optional<pid_t> pid = findHostloom(launcher_)) ::kill(*pid, SIGKILL);
  }

 private:
  pid_t launcher_;
};

enum class Start { ViaSudo, AsRoot, WithFileCapabilitiesAsUser, AsUserWithoutCapabilities };

struct RightsCase {
  const char* name;
  Start start;
};

class PrivilegesTest : public ::testing::TestWithParam<RightsCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the binary as root and as a user";
    const Start start = GetParam().start;
    if (start != Start::AsRoot) {
      if (!fs::exists(kSetpriv)) GTEST_SKIP() << kSetpriv << " is not installed";
      account_ = testAccount();
      ASSERT_TRUE(account_) << "cannot create the user " << kTestUser;
    }
    if (start == Start::ViaSudo && !fs::exists(kSudo)) GTEST_SKIP() << kSudo << " is missing";
    if (start == Start::WithFileCapabilitiesAsUser &&
        (!fs::exists(kSetcap) || runToEnd({kUnshare, "--mount", "/bin/true"}) != 0)) {
      GTEST_SKIP() << "needs setcap and mount namespaces";
    }
    // Written by the binary once it is no longer root, and the log file for
    // a process that never was.
    fs::permissions(tmp_.path(), fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(records_.path(), fs::perms::all | fs::perms::sticky_bit);
    // The log's directory: shared /tmp is no place for it, so it goes to the
    // runtime directory of whoever opens it.
    fs::create_directory(runtimeDirectory());
    fs::permissions(runtimeDirectory(), fs::perms::owner_all);
    if (startedAsUser() && GetParam().start != Start::ViaSudo) {
      ASSERT_EQ(::chown(runtimeDirectory().c_str(), account_->uid, account_->gid), 0);
    }
    // Another user's file where the log used to go stops no start.
    std::ofstream(tmp_.path() / "hostloom-log.txt") << "planted\n";
    ASSERT_EQ(::chown((tmp_.path() / "hostloom-log.txt").c_str(), kNobody, kNobody), 0);
    writeScript(stubs_.path() / "xdg-open",
                "echo \"$(/usr/bin/id -u) $USER $HOME\" > '" + launcherRecord().string() + "'");
  }

  HostloomProcess::Options options() {
    HostloomProcess::Options result(tmp_.path(), stubs_.path());
    result.extraEnvironment.emplace_back("XDG_RUNTIME_DIR", runtimeDirectorySeen().string());
    switch (GetParam().start) {
      case Start::ViaSudo:
        sudoers_.emplace(stubs_.path());
        result.wrapper = asTestUser();
        result.wrapper.insert(result.wrapper.end(),
                              {kSudo, "-n", "TMPDIR=" + tmp_.path().string(),
                               "XDG_RUNTIME_DIR=" + runtimeDirectory().string()});
        break;
      case Start::AsRoot:
        break;
      case Start::WithFileCapabilitiesAsUser: {
        // glibc ignores TMPDIR for a program with file capabilities, so the
        // log goes to /tmp: a private /tmp, the scratch directory bound
        // there, keeps it apart from every other run.
        const fs::path copy = tmp_.path() / "hostloom";
        fs::copy_file(hostloomBinary(), copy);
        EXPECT_EQ(runToEnd({kSetcap, "cap_net_raw,cap_net_admin+ep", copy.string()}), 0);
        std::string userCommand;
        for (const std::string& word : asTestUser()) userCommand += word + " ";
        result.wrapper = {kUnshare,
                          "--mount",
                          "--propagation",
                          "private",
                          "/bin/sh",
                          "-c",
                          "/usr/bin/mount --bind \"$1\" /tmp && exec " + userCommand + "\"$2\"",
                          "sh",
                          tmp_.path().string()};
        result.binary = "/tmp/hostloom";
        break;
      }
      case Start::AsUserWithoutCapabilities:
        result.wrapper = asTestUser();
        break;
    }
    return result;
  }

  fs::path runtimeDirectory() const { return tmp_.path() / "run"; }
  // The binary with file capabilities sees the scratch directory as /tmp.
  fs::path runtimeDirectorySeen() const {
    return GetParam().start == Start::WithFileCapabilitiesAsUser ? "/tmp/run" : runtimeDirectory();
  }
  fs::path logFile() const { return runtimeDirectory() / "hostloom-log.txt"; }
  fs::path launcherRecord() const { return records_.path() / "launcher"; }
  bool startedAsUser() const { return GetParam().start != Start::AsRoot; }
  bool mayCapture() const { return GetParam().start != Start::AsUserWithoutCapabilities; }

  std::optional<Account> account_;
  ScratchDir tmp_;
  ScratchDir stubs_;
  ScratchDir records_;
  std::optional<SudoersRule> sudoers_;
};

TEST_P(PrivilegesTest, KeepsOnlyCaptureRightsInEveryThreadAndStillSwitchesCapture) {
  HostloomProcess launcher(options());
  const KillHostloomUnder killHostloom(launcher.pid());
  const std::optional<int> port = waitForServerPort(logFile());
  ASSERT_TRUE(port) << readFile(logFile()) << launcher.standardError();
  const std::optional<pid_t> pid = findHostloom(launcher.pid());
  ASSERT_TRUE(pid);
  // Every thread exists once the server answers.
  ASSERT_TRUE(httpRequest(*port, "GET", "/"));

  const fs::path proc = "/proc/" + std::to_string(*pid);
  const auto status = statusOf(proc / "status");
  const uid_t uid = startedAsUser() ? account_->uid : 0;
  const gid_t gid = startedAsUser() ? account_->gid : 0;
  EXPECT_EQ(status.at("Uid"), fourTimes(uid));
  EXPECT_EQ(status.at("Gid"), fourTimes(gid));
  if (startedAsUser()) {
    EXPECT_EQ(status.at("Groups"), std::to_string(gid));
  }
  const std::string rights = mayCapture() ? kCaptureRights : kNoRights;
  EXPECT_EQ(status.at("CapPrm"), rights);
  EXPECT_EQ(status.at("CapInh"), kNoRights);
  EXPECT_EQ(status.at("CapAmb"), kNoRights);
  // Only root can shrink the bounding set; a user's is left as it came.
  const std::string bounding = startedAsUser() && GetParam().start != Start::ViaSudo
                                   ? statusOf("/proc/self/status").at("CapBnd")
                                   : kCaptureRights;
  EXPECT_EQ(status.at("CapBnd"), bounding);
  std::size_t threads = 0;
  for (const fs::directory_entry& task : fs::directory_iterator(proc / "task")) {
    EXPECT_EQ(statusOf(task.path() / "status").at("CapEff"), rights) << task.path();
    ++threads;
  }
  EXPECT_GT(threads, 1u);

  if (GetParam().start == Start::ViaSudo) {
    // The launcher runs as the invoking user with that user's environment.
    ASSERT_TRUE(waitForLog(launcherRecord(), std::regex("\n"))) << readFile(logFile());
    EXPECT_EQ(readFile(launcherRecord()),
              std::to_string(account_->uid) + " " + kTestUser + " " + account_->home + "\n");
  }
  EXPECT_TRUE(waitForLog(
      logFile(), std::regex("--- Log file path: " +
                            (runtimeDirectorySeen() / "hostloom-log.txt").string() + " ---")));
  EXPECT_EQ(readFile(tmp_.path() / "hostloom-log.txt"), "planted\n");

  const std::optional<HttpReply> switched =
      httpRequest(*port, "POST", "/set-interface", R"({"interface":"lo"})");
  ASSERT_TRUE(switched);
  if (!mayCapture()) {
    // The answer carries libpcap's refusal, as the log does.
    EXPECT_EQ(switched->status, 500);
    EXPECT_TRUE(switched->body.starts_with("lo: ")) << switched->body;
    EXPECT_TRUE(waitForLog(logFile(), std::regex("Failed to open device lo \\(lo\\): lo: ")))
        << readFile(logFile());
    EXPECT_TRUE(launcher.running());
    // How to get the rights: once in the log, at start, and beside libpcap's
    // reason in the answer the page shows. A build's binary is no installed
    // package's, so the way always names setcap on this very binary.
    const std::string lacking =
        "Capture needs the capabilities cap_net_raw and cap_net_admin, which this process does "
        "not have.";
    const std::string setcap = "sudo setcap cap_net_raw,cap_net_admin=eip " + hostloomBinary();
    EXPECT_NE(switched->body.find("\n" + lacking), std::string::npos) << switched->body;
    EXPECT_NE(switched->body.find(setcap), std::string::npos) << switched->body;
    const std::string log = readFile(logFile());
    const std::size_t warned = log.find("Warning: " + lacking);
    ASSERT_NE(warned, std::string::npos) << log;
    EXPECT_NE(log.find(setcap, warned), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning: " + lacking, warned + 1), std::string::npos) << "said once";
    return;
  }
  ASSERT_EQ(switched->status, 200);
  ASSERT_TRUE(waitForLog(logFile(), std::regex("LIVE Packet capture started on lo\n")))
      << readFile(logFile());
  expectLoopbackTrafficInGraphAndDeltas(*port);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PrivilegesTest,
    ::testing::Values(RightsCase{"ViaSudo", Start::ViaSudo}, RightsCase{"AsRoot", Start::AsRoot},
                      RightsCase{"WithFileCapabilitiesAsUser", Start::WithFileCapabilitiesAsUser},
                      RightsCase{"AsUserWithoutCapabilities", Start::AsUserWithoutCapabilities}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture file is only read: not even the capture rights stay.
TEST(FileModeRightsTest, ACaptureFileIsShownWithNoCapabilityLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start with every capability";
  ScratchDir tmp;
  ScratchDir stubs;
  writeScript(stubs.path() / "xdg-open", "exit 0");
  // A classic pcap header for Ethernet and no frame.
  const std::string header("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\0\0\0\0\0\0\0\0\xff\xff\0\0\x01\0\0\0",
                           24);
  std::ofstream(tmp.path() / "empty.pcap", std::ios::binary) << header;
  HostloomProcess::Options options(tmp.path(), stubs.path());
  options.arguments = {(tmp.path() / "empty.pcap").string()};
  HostloomProcess hostloom(options);
  const std::optional<int> port = waitForServerPort(tmp.path() / "hostloom-log.txt");
  ASSERT_TRUE(port) << readFile(tmp.path() / "hostloom-log.txt") << hostloom.standardError();
  ASSERT_TRUE(httpRequest(*port, "GET", "/"));

  const fs::path proc = "/proc/" + std::to_string(hostloom.pid());
  EXPECT_EQ(statusOf(proc / "status").at("CapBnd"), kNoRights);
  for (const fs::directory_entry& task : fs::directory_iterator(proc / "task")) {
    const auto status = statusOf(task.path() / "status");
    EXPECT_EQ(status.at("CapPrm"), kNoRights) << task.path();
    EXPECT_EQ(status.at("CapEff"), kNoRights) << task.path();
  }
}

// Root that cannot shrink its bounding set would hand every capability back
// to any program it runs: it must not go on.
TEST(PrivilegesDropFailureTest, RootWithoutSetpcapStopsWithTheReasonAsLastLine) {
  const std::string capsh = "/usr/sbin/capsh";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!fs::exists(capsh)) GTEST_SKIP() << capsh << " is not installed";
  ScratchDir tmp;
  ScratchDir stubs;
  HostloomProcess::Options options(tmp.path(), stubs.path());
  options.wrapper = {capsh, "--drop=cap_setpcap", "--", "-c", "exec \"$0\""};
  HostloomProcess hostloom(options);

  const std::optional<int> status = hostloom.waitForExit(kStartupTimeout);
  const std::string log = readFile(tmp.path() / "hostloom-log.txt");
  ASSERT_TRUE(status) << log;
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(std::regex_search(
      log, std::regex("Failed to drop privileges: the bounding set cannot be reduced without "
                      "CAP_SETPCAP\n$")))
      << log;
  EXPECT_EQ(log.find("Server starting"), std::string::npos) << log;
}

}  // namespace
}  // namespace hostloom::e2e
