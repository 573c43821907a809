// The log file as the real binary meets it: what it refuses to write to, a
// file system that fills up under it, and clients that send huge values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

// A pattern for the time stamp that opens an entry. It includes the space after the seconds, so
// tests append the message pattern directly.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
constexpr uid_t kNobody = 65534;

// Makes a path usable inside a larger pattern. In the replacement, $& stands for the matched
// character and the backslash before it is literal, so "a.txt" becomes "a\.txt".
std::string escapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// True when every line of `log` is a whole entry.
bool onlyWholeLines(const std::string& log) {
  // std::getline returns an unterminated last line like any other, so an entry cut off before its
  // newline has to be caught here. An empty log passes.
  if (!log.empty() && log.back() != '\n') return false;
  std::istringstream in(log);
  const std::regex entry(kStamp + "[^\n]*");
  for (std::string line; std::getline(in, line);) {
    // The whole line must match, so a blank line or the tail of a broken entry fails for lack of a
    // stamp.
    if (!std::regex_match(line, entry)) return false;
  }
  return true;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { writeScript(stubs_.path() / "xdg-open", "exit 0"); }

  // TMPDIR `tmpDir`, and a runtime directory of this user's for the log
  // when TMPDIR is no place for it.
  HostloomProcess::Options options(const fs::path& tmpDir) const {
    HostloomProcess::Options result(tmpDir, stubs_.path());
    result.extraEnvironment.emplace_back("XDG_RUNTIME_DIR", runtimeDirectory().string());
    return result;
  }

  fs::path runtimeDirectory() const {
    const fs::path dir = tmp_.path() / "run";
    if (fs::create_directory(dir)) fs::permissions(dir, fs::perms::owner_all);
    return dir;
  }

  // The directory the binary gets as TMPDIR: shared and sticky like /tmp,
  // or private.
  fs::path temporaryDirectory(bool shared) const {
    const fs::path dir = tmp_.path() / (shared ? "shared" : "private");
    fs::create_directory(dir);
    // Set explicitly because the mode from create_directory depends on the umask. The shared
    // directory becomes 1777; the private one 0755, which others can read but not write.
    fs::permissions(dir, shared ? fs::perms::all | fs::perms::sticky_bit
                                : fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    return dir;
  }

  // A file of ours outside TMPDIR that a planted name may point at.
  fs::path elsewhere() const {
    const fs::path path = tmp_.path() / "elsewhere";
    // Written only when absent: RefusedLogFileTest calls this again after the run and must see the
    // content the binary left, not a restored copy.
    if (!fs::exists(path)) std::ofstream(path) << "not ours\n";
    return path;
  }

  ScratchDir tmp_;
  ScratchDir stubs_;
};

// Started in a quiet state: the server is up, the browser opener and the
// capture loop have said their piece.
std::optional<int> startedQuietly(const fs::path& logFile) {
  // The order follows start-up, and each later wait searches the whole file, so a line logged
  // before its wait began is still found. Tests that compare counts or sizes need this, as a late
  // start-up line would distort their baseline.
  const std::optional<int> port = waitForServerPort(logFile);
  if (!port) return std::nullopt;
  if (!waitForLog(logFile, std::regex("Opening browser at [^\n]*\n"))) return std::nullopt;
  // Either line will do, so the result does not depend on whether capture found an interface to
  // start on.
  if (!waitForLog(logFile, std::regex("(LIVE Packet capture started on|Waiting for new interface "
                                      "selection)[^\n]*\n"))) {
    return std::nullopt;
  }
  return port;
}

// --- What stands at the log file's path -----------------------------------

struct Planted {
  // Becomes the test name's suffix, so it has to be unique within the suite and made of letters
  // and digits.
  const char* name;
  bool sharedDirectory;
  bool needsRoot;
  void (*plant)(const fs::path& logFile, const fs::path& elsewhere);
  std::string reason;  // pattern, after "open <path>: "
};

class RefusedLogFileTest : public LogFileTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(RefusedLogFileTest, EndsWithTheReasonOnTheConsole) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const fs::path dir = temporaryDirectory(GetParam().sharedDirectory);
  const fs::path logFile = dir / "hostloom-log.txt";
  GetParam().plant(logFile, elsewhere());

  HostloomProcess hostloom(options(dir));
  const std::optional<int> status = hostloom.waitForExit(kStartupTimeout);

  ASSERT_TRUE(status) << "still running with a refused log file";
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(
      std::regex_match(hostloom.standardError(),
                       std::regex(kStamp + "error opening file: open " +
                                  escapeRegex(logFile.string()) + ": " + GetParam().reason +
                                  "; remove it, or set XDG_RUNTIME_DIR to a directory only you can "
                                  "write to\n")))
      << hostloom.standardError();
  EXPECT_EQ(readFile(elsewhere()), "not ours\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedLogFileTest,
                         ::testing::Values(Planted{"Fifo", false, false,
                                                   [](const fs::path& log, const fs::path&) {
                                                     ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
                                                   },
                                                   "is a FIFO, not a regular file"},
                                           Planted{"SymbolicLinkToAFile", false, false,
                                                   [](const fs::path& log, const fs::path& target) {
                                                     fs::create_symlink(target, log);
                                                   },
                                                   "is a symbolic link, not a regular file"},
                                           Planted{"Directory", false, false,
                                                   [](const fs::path& log, const fs::path&) {
                                                     fs::create_directory(log);
                                                   },
                                                   "is a directory, not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a shared TMPDIR the log goes to the runtime directory, and whatever
// was planted in TMPDIR is left as it was.
struct Accepted {
  const char* name;
  bool sharedDirectory;
  bool needsRoot;
  void (*plant)(const fs::path& at, const fs::path& elsewhere);  // nothing: no file yet
  fs::perms mode;  // of the log file once the server runs
};

class AcceptedLogFileTest : public LogFileTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedLogFileTest, ServesAndAppends) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const fs::path dir = temporaryDirectory(GetParam().sharedDirectory);
  const fs::path planted = dir / "hostloom-log.txt";
  if (GetParam().plant != nullptr) GetParam().plant(planted, elsewhere());
  const std::string plantedText = fs::exists(planted) ? readFile(planted) : "";
  const fs::path logFile =
      GetParam().sharedDirectory ? runtimeDirectory() / "hostloom-log.txt" : planted;
  const std::string before = fs::exists(logFile) ? readFile(logFile) : "";

  HostloomProcess hostloom(options(dir));
  const std::optional<int> port = waitForServerPort(logFile);

  ASSERT_TRUE(port) << hostloom.standardError();
  EXPECT_EQ(hostloom.standardError(), "");
  if (GetParam().sharedDirectory) {
    EXPECT_EQ(fs::exists(planted) ? readFile(planted) : "", plantedText);
    EXPECT_EQ(readFile(elsewhere()), "not ours\n");
  }
  const std::string log = readFile(logFile);
  EXPECT_EQ(log.substr(0, before.size()), before);
  EXPECT_TRUE(onlyWholeLines(log.substr(before.size()))) << log;
  EXPECT_EQ(fs::status(logFile).permissions(), GetParam().mode);
  const std::optional<HttpReply> page = httpRequest(*port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kReadableByAll = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

INSTANTIATE_TEST_SUITE_P(
    Paths, AcceptedLogFileTest,
    ::testing::Values(Accepted{"NewFileInStickyDirectory", true, false, nullptr, kOwnerOnly},
                      Accepted{"NewFileInPrivateDirectory", false, false, nullptr, kOwnerOnly},
                      Accepted{"OwnFileInStickyDirectory", true, false,
                               [](const fs::path& log, const fs::path&) {
                                 std::ofstream(log) << "a line from long ago\n";
                                 fs::permissions(log, kReadableByAll);
                               },
                               kOwnerOnly},
                      Accepted{"OtherUsersFileInStickyDirectory", true, true,
                               [](const fs::path& log, const fs::path&) {
                                 std::ofstream(log) << "someone else's\n";
                                 ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
                               },
                               kOwnerOnly},
                      Accepted{"SecondNameOfAnotherFileInStickyDirectory", true, false,
                               [](const fs::path& log, const fs::path& target) {
                                 fs::create_hard_link(target, log);
                               },
                               kOwnerOnly},
                      Accepted{"OwnFileInPrivateDirectory", false, false,
                               [](const fs::path& log, const fs::path&) {
                                 std::ofstream(log) << "a line from long ago\n";
                                 fs::permissions(log, kReadableByAll);
                               },
                               kReadableByAll},
                      Accepted{"OtherUsersFileInPrivateDirectory", false, true,
                               [](const fs::path& log, const fs::path&) {
                                 std::ofstream(log) << "a line from long ago\n";
                                 fs::permissions(log, kReadableByAll);
                                 ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
                               },
                               kReadableByAll}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A file system that fills up ------------------------------------------

// A small tmpfs of the test's own, unmounted (lazily, should a process
// still hold a file in it) at the end.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directory(at_);
    // mounted_ becomes true only when mount exits with 0; otherwise the destructor leaves the
    // directory alone and the test stops at its own check.
    mounted_ = runToEnd({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755",
                         "hostloom-test", at_.string()}) == 0;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) runToEnd({"/usr/bin/umount", "--lazy", at_.string()});
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Writes zeros into `path` until the file system has no byte left.
bool fillUp(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, '\0');
  // Halving the block from 4096 down to 1 uses up the remainder a larger write could not fit. A
  // short or failed write ends the inner loop, and the outer one ends when 1 / 2 gives 0.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  // errno still comes from the failed one-byte write; it is read before close, which could
  // overwrite it.
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

TEST_F(LogFileTest, FullFileSystemDropsWholeEntriesAndTheServerKeepsServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  const fs::path dir = tmp_.path() / "small";
  // Declared before the process so that it is destroyed after it: the binary is killed first, then
  // the file system is unmounted.
  const TmpfsMount tmpfs(dir, "256k");
  ASSERT_TRUE(tmpfs.mounted());
  const fs::path logFile = dir / "hostloom-log.txt";
  HostloomProcess hostloom(options(dir));
  const std::optional<int> port = startedQuietly(logFile);
  ASSERT_TRUE(port) << readFile(logFile);
  const std::string served = "Serving /interfaces request\n";
  const std::size_t servedBefore = countOf(readFile(logFile), served);

  ASSERT_TRUE(fillUp(dir / "filler"));
  // A log page may still have room when the disk is full. A stamp of 20 bytes plus the 28 of the
  // served message makes 48, so a 4096-byte page holds at most 85 such entries and at least 65 of
  // the 150 must be dropped.
  constexpr int kWhileFull = 150;  // more entries than a page has room for
  for (int i = 0; i < kWhileFull; ++i) {
    const std::optional<HttpReply> reply = httpRequest(*port, "GET", "/interfaces");
    ASSERT_TRUE(reply) << "no answer to request " << i;
    ASSERT_EQ(reply->status, 200);
  }
  const std::optional<HttpReply> page = httpRequest(*port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(onlyWholeLines(readFile(logFile))) << readFile(logFile);

  // Frees space again; the next request gives the binary an entry to write, and the drop notice is
  // expected directly before it.
  fs::remove(dir / "filler");
  ASSERT_TRUE(httpRequest(*port, "GET", "/interfaces"));
  const auto notice = waitForLog(logFile, std::regex(kStamp +
                                                     R"(Log: (\d+) entries dropped )"
                                                     R"(\(No space left on device\)\n)" +
                                                     kStamp + "Serving /interfaces request\n$"));

  const std::string log = readFile(logFile);
  ASSERT_TRUE(notice) << log;
  EXPECT_TRUE(onlyWholeLines(log)) << log;
  EXPECT_EQ(countOf(log, "entries dropped"), 1u);
  const int dropped = std::stoi((*notice)[1]);
  // Subtracts the entries from before the disk filled and the one request sent after space was
  // freed. If 85 of the 150 were written, the notice must report 65.
  const auto servedWhileFull = static_cast<int>(countOf(log, served) - servedBefore - 1);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(servedWhileFull + dropped, kWhileFull);
  EXPECT_TRUE(hostloom.running());
}

TEST_F(LogFileTest, AStartOnAFullDiskWritesTheServersLineOnceThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  const fs::path dir = tmp_.path() / "full";
  const TmpfsMount tmpfs(dir, "256k");
  ASSERT_TRUE(tmpfs.mounted());
  const fs::path logFile = dir / "hostloom-log.txt";
  std::ofstream(logFile).close();  // the file exists; no line fits
  ASSERT_TRUE(fillUp(dir / "filler"));
  HostloomProcess hostloom(options(dir));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(hostloom.running()) << hostloom.standardError();
  EXPECT_EQ(readFile(logFile), "") << "nothing fits";

  fs::remove(dir / "filler");
  const auto found =
      waitForLog(logFile,
                 std::regex(R"(Log: \d+ entries dropped \(No space left on device\)\n)" + kStamp +
                            R"(--- Server starting on http://[^ ]+:(\d+) ---\n)"),
                 10s);
  ASSERT_TRUE(found) << readFile(logFile);
  const std::optional<HttpReply> page = httpRequest(std::stoi((*found)[1]), "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// --- Values a client sends ------------------------------------------------

// Polls until the log has not grown for a while, so lines written by other
// threads after the answer are counted too; its size then.
std::uintmax_t settledSize(const fs::path& logFile) {
  const auto deadline = Clock::now() + 5s;
  std::uintmax_t size = fs::file_size(logFile);
  auto stableSince = Clock::now();
  // Each change in size restarts the 300ms of quiet. A log that never settles ends the loop at the
  // 5s deadline, and the last size seen is returned.
  while (Clock::now() < deadline && Clock::now() - stableSince < 300ms) {
    std::this_thread::sleep_for(20ms);
    const std::uintmax_t now = fs::file_size(logFile);
    if (now != size) stableSince = Clock::now();
    size = now;
  }
  return size;
}

TEST_F(LogFileTest, HugeInterfaceNameAddsLittleToTheLog) {
  const fs::path logFile = tmp_.path() / "hostloom-log.txt";
  HostloomProcess hostloom(options(tmp_.path()));
  const std::optional<int> port = startedQuietly(logFile);
  ASSERT_TRUE(port) << readFile(logFile);
  // The baseline is taken once start-up lines have stopped, so the later difference is down to the
  // request.
  const std::uintmax_t before = settledSize(logFile);

  const std::string name(65000, 'x');
  const auto reply =
      httpRequest(*port, "POST", "/set-interface", R"({"interface":")" + name + R"("})", 10s);
  ASSERT_TRUE(reply);
  const std::uintmax_t after = settledSize(logFile);

  const std::string log = readFile(logFile);
  EXPECT_LT(after - before, 4096u) << log.substr(before);
  // A run of 257 would mean the name was logged past 256 characters; shorter runs are allowed.
  EXPECT_EQ(log.find(std::string(257, 'x')), std::string::npos);
  EXPECT_TRUE(hostloom.running());
}

TEST_F(LogFileTest, HugeMethodIsLoggedCut) {
  const fs::path logFile = tmp_.path() / "hostloom-log.txt";
  HostloomProcess hostloom(options(tmp_.path()));
  const std::optional<int> port = waitForServerPort(logFile);
  ASSERT_TRUE(port) << readFile(logFile);

  const auto reply = httpRequest(*port, std::string(8000, 'M'), "/graph");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405);
  // Expects 256 characters of the method, then the marker with the full length of 8000. It polls
  // because the entry may reach the file after the answer reaches the client.
  EXPECT_TRUE(waitForLog(logFile, std::regex("\n" + kStamp + "Invalid method for /graph: M{256}" +
                                             R"(\.\.\.\(cut, 8000 bytes\)\n)")))
      << readFile(logFile);
}

}  // namespace
}  // namespace hostloom::e2e
