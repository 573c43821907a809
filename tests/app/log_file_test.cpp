/*
 * Checks which path the log file gets and how it is opened for appending, using real files in a
 * directory that each test creates and removes. The path is tried with several values of TMPDIR.
 * platform::openForAppend is judged by the bytes that end up in the file, by the flags of its
 * descriptor and by its error texts. Last, a link, a FIFO and a directory are put where the file
 * should be, and each must be refused.
 */
#include "app/log_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform.hpp"
#include "scoped_environment.hpp"

namespace hostloom::app {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  // With nullopt the variable is unset, while an empty string leaves it set to nothing; both must
  // lead to /tmp.
  std::optional<std::string> tmpDir;
  std::string path;
};

class LogFilePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogFilePathTest, IsInTheTemporaryDirectory) {
  ScopedEnvironment env;
  env.set("TMPDIR", GetParam().tmpDir);
  // Paths compare element by element, so a doubled slash in the result would not count as a
  // difference.
  EXPECT_EQ(logFilePath(), fs::path(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    TmpDir, LogFilePathTest,
    ::testing::Values(PathCase{"Set", "/var/tmp/me", "/var/tmp/me/hostloom-log.txt"},
                      PathCase{"TrailingSlash", "/var/tmp/me/", "/var/tmp/me/hostloom-log.txt"},
                      PathCase{"Unset", std::nullopt, "/tmp/hostloom-log.txt"},
                      PathCase{"Empty", "", "/tmp/hostloom-log.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenForAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("hostloom-log-file-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Opens, writes and closes in one go, as a separate run of the program would. A failed ASSERT
  // leaves only this helper, so the calling test goes on to its own comparison.
  static void writeThrough(const fs::path& path, const std::string& text) {
    const Result<int> fd = platform::openForAppend(path);
    ASSERT_TRUE(fd.ok()) << fd.error();
    ASSERT_EQ(::write(*fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(*fd);
  }

  fs::path dir_;
};

TEST_F(OpenForAppendTest, CreatesAMissingFile) {
  writeThrough(dir_ / "log.txt", "first\n");
  EXPECT_EQ(read(dir_ / "log.txt"), "first\n");
}

TEST_F(OpenForAppendTest, KeepsWhatIsThereAndWritesAtTheEnd) {
  std::ofstream(dir_ / "log.txt") << "earlier run\n";
  writeThrough(dir_ / "log.txt", "this run\n");
  EXPECT_EQ(read(dir_ / "log.txt"), "earlier run\nthis run\n");
}

TEST_F(OpenForAppendTest, WritesGoToTheEndEvenAfterOthersAppended) {
  // Opened while the file is still empty, so the descriptor's own offset is 0 when the other
  // writer adds its 16 bytes. Without append mode the three bytes written next would land on the
  // start of that text and leave "us\nther process\n".
  const Result<int> fd = platform::openForAppend(dir_ / "log.txt");
  ASSERT_TRUE(fd.ok()) << fd.error();
  writeThrough(dir_ / "log.txt", "another process\n");
  ASSERT_EQ(::write(*fd, "us\n", 3), 3);
  ::close(*fd);
  EXPECT_EQ(read(dir_ / "log.txt"), "another process\nus\n");
}

TEST_F(OpenForAppendTest, FailureNamesThePathAndTheReason) {
  // A regular file where a directory is needed gives an error that root meets too, unlike one made
  // by taking permissions away.
  std::ofstream(dir_ / "file") << "not a directory\n";
  const fs::path path = dir_ / "file" / "hostloom-log.txt";
  const Result<int> fd = platform::openForAppend(path);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error(), "open " + path.string() + ": Not a directory");
}

TEST_F(OpenForAppendTest, CreatesTheFileReadableAndWritableByItsOwnerOnly) {
  const Result<int> fd = platform::openForAppend(dir_ / "log.txt");
  ASSERT_TRUE(fd.ok()) << fd.error();
  ::close(*fd);
  // Compares the whole mode, so one extra bit for group or others fails. The umask can only take
  // bits away, not hide the owner's limit by adding any.
  EXPECT_EQ(fs::status(dir_ / "log.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OpenForAppendTest, DescriptorNeverWaits) {
  const Result<int> fd = platform::openForAppend(dir_ / "log.txt");
  ASSERT_TRUE(fd.ok()) << fd.error();
  // Both sets of flags are read before the close, since fcntl fails on a closed descriptor.
  // Close-on-exec belongs to the descriptor and needs F_GETFD; the other two are status flags from
  // F_GETFL.
  const int flags = ::fcntl(*fd, F_GETFL);
  const int descriptorFlags = ::fcntl(*fd, F_GETFD);
  ::close(*fd);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_APPEND, 0);
  EXPECT_NE(descriptorFlags & FD_CLOEXEC, 0);
}

// What may stand where the log file should be, other than a regular file.
struct NotAFileCase {
  const char* name;
  // Puts the object at the first path; only the link makes use of the second, as its target. A
  // plain function pointer is enough because the lambdas below capture nothing.
  void (*make)(const fs::path& at, const fs::path& elsewhere);
  std::string kind;
};

// The base fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test.
class OpenForAppendRefusalTest : public OpenForAppendTest,
                                 public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(OpenForAppendRefusalTest, RefusesAnythingButARegularFile) {
  std::ofstream(dir_ / "elsewhere") << "not ours\n";
  GetParam().make(dir_ / "log.txt", dir_ / "elsewhere");

  const Result<int> fd = platform::openForAppend(dir_ / "log.txt");

  ASSERT_FALSE(fd.ok());
  // The text has to name the kind of object found and what the user can do about it, so a changed
  // wording must be changed here as well.
  EXPECT_EQ(fd.error(), "open " + (dir_ / "log.txt").string() + ": is " + GetParam().kind +
                            ", not a regular file; remove it or set TMPDIR to a directory of your "
                            "own");
  // For the link this shows that the file behind it was not emptied or written to.
  EXPECT_EQ(read(dir_ / "elsewhere"), "not ours\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenForAppendRefusalTest,
                         ::testing::Values(NotAFileCase{"SymbolicLink",
                                                        [](const fs::path& at,
                                                           const fs::path& elsewhere) {
                                                          fs::create_symlink(elsewhere, at);
                                                        },
                                                        "a symbolic link"},
                                           NotAFileCase{"Fifo",
                                                        [](const fs::path& at, const fs::path&) {
                                                          // Nobody reads from this FIFO, so an open for
                                                          // writing that is allowed to block would hang the
                                                          // test here.
                                                          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                                                        },
                                                        "a FIFO"},
                                           NotAFileCase{"Directory",
                                                        [](const fs::path& at, const fs::path&) {
                                                          fs::create_directory(at);
                                                        },
                                                        "a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostloom::app
