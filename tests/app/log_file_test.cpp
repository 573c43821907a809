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

// Where the log goes, by what the environment names. Directories are made
// in a scratch directory: "run" and "tmp" only the owner may write to,
// "open" anyone may (not sticky), "shared" like /tmp.
struct PathCase {
  const char* name;
  std::optional<std::string> tmpDir;      // relative to the scratch directory, or absolute
  std::optional<std::string> runtimeDir;  // likewise
  std::string expected;                   // the log file, relative to the scratch directory
};

class LogFilePathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("hostloom-log-path-test-" + std::to_string(::getpid()));
    fs::create_directories(base_);
    for (const auto& [name, mode] : {std::pair{"run", 0700}, std::pair{"tmp", 0700},
                                     std::pair{"open", 0777}, std::pair{"shared", 01777}}) {
      fs::create_directory(base_ / name);
      ASSERT_EQ(::chmod((base_ / name).c_str(), static_cast<mode_t>(mode)), 0);
    }
    fs::create_directory(base_ / "home");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::optional<std::string> inBase(const std::optional<std::string>& name) const {
    if (!name || name->empty() || name->front() == '/') return name;
    return (base_ / *name).string();
  }

  fs::path base_;
};

TEST_P(LogFilePathTest, IsInADirectoryOnlyThisUserMayAddFilesTo) {
  ScopedEnvironment env;
  env.set("TMPDIR", inBase(GetParam().tmpDir));
  env.set("XDG_RUNTIME_DIR", inBase(GetParam().runtimeDir));
  env.set("HOME", (base_ / "home").string());
  EXPECT_EQ(logFilePath(), (base_ / GetParam().expected).lexically_normal());
}

INSTANTIATE_TEST_SUITE_P(
    Directories, LogFilePathTest,
    ::testing::Values(PathCase{"PrivateTmpDir", "tmp", "run", "tmp/hostloom-log.txt"},
                      PathCase{"TrailingSlash", "tmp/", "run", "tmp/hostloom-log.txt"},
                      PathCase{"SharedTmpDir", "shared", "run", "run/hostloom-log.txt"},
                      PathCase{"SystemTmp", "/tmp", "run", "run/hostloom-log.txt"},
                      PathCase{"Unset", std::nullopt, "run", "run/hostloom-log.txt"},
                      PathCase{"Empty", "", "run", "run/hostloom-log.txt"},
                      PathCase{"NoRuntimeDir", std::nullopt, std::nullopt,
                               "home/.local/state/hostloom/hostloom-log.txt"},
                      PathCase{"RuntimeDirOthersMayWrite", std::nullopt, "open",
                               "home/.local/state/hostloom/hostloom-log.txt"},
                      PathCase{"RuntimeDirMissing", std::nullopt, "none",
                               "home/.local/state/hostloom/hostloom-log.txt"},
                      PathCase{"RelativeRuntimeDir", std::nullopt, "",
                               "home/.local/state/hostloom/hostloom-log.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFilePathTest, TheStateDirectoryIsMadeForThisUserOnly) {
  ScopedEnvironment env;
  env.set("TMPDIR", std::nullopt);
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("HOME", (base_ / "home").string());
  EXPECT_EQ(logFilePath().parent_path(), base_ / "home/.local/state/hostloom");
  EXPECT_EQ(fs::status(base_ / "home/.local/state/hostloom").permissions(), fs::perms::owner_all);
}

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
  EXPECT_EQ(fd.error(), "open " + (dir_ / "log.txt").string() + ": is " + GetParam().kind +
                            ", not a regular file; remove it, or set XDG_RUNTIME_DIR to a "
                            "directory only you can write to");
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
