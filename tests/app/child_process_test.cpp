/*
 * Starts real programs through runProgram and reads the sudo variables through sudoInvoker,
 * comparing each outcome with an exact value. One table of programs and expected failure texts is
 * run twice, first as the current user and then under the identity built by nobody(), so both ways
 * of starting a child must report its end in the same words. Further tests look at what the child
 * sees of its user, groups and environment. Tests that switch to another user, and those about
 * sudo, skip themselves unless the effective user is root.
 */
#include "app/child_process.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scoped_environment.hpp"

namespace hostloom::app::platform {
namespace {

namespace fs = std::filesystem;

// Serves as both uid and gid of the other user. The shell scripts and sudo variables below repeat
// the number as text, so they must change along with it.
constexpr uid_t kNobody = 65534;

// The failure's message, so a case can name the outcome in one value.
std::optional<std::string> failureOf(const Result<void>& result) {
  if (result) return std::nullopt;
  return result.error();
}

struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  // The exact error text runProgram must give; nullopt means the program has to start and exit
  // with status 0.
  std::optional<std::string> failure;
};

// In KilledBySignal the shell kills itself, so it ends by a signal and leaves no exit status. In
// ArgumentsPassedAsTheyAre the word after the script becomes $0, which makes the odd string $1 and
// $# equal to 1; had another shell read the line in between, it would have cut it at the semicolon
// and run $(c).
const std::vector<RunCase> kRunCases = {
    {"ExitsZero", {"true"}, std::nullopt},
    {"ExitsOne", {"false"}, "false exited with status 1"},
    {"ExitsSeven", {"sh", "-c", "exit 7"}, "sh exited with status 7"},
    {"KilledBySignal", {"sh", "-c", "kill -9 $$"}, "sh was killed by signal 9"},
    {"NotOnPath",
     {"hostloom-no-such-program"},
     "cannot start hostloom-no-such-program: No such file or directory"},
    {"NoSuchPath",
     {"/nonexistent/hostloom-program"},
     "cannot start /nonexistent/hostloom-program: No such file or directory"},
    {"ArgumentsPassedAsTheyAre",
     {"sh", "-c", "test \"$1\" = 'a b;$(c)' && test $# = 1", "sh", "a b;$(c)"},
     std::nullopt},
    {"StandardStreamsGoNowhere",
     {"sh", "-c", "test \"$(readlink /proc/$$/fd/1)\" = /dev/null"},
     std::nullopt},
};

class RunProgramTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProgramTest, ReportsHowTheProgramEnded) {
  EXPECT_EQ(failureOf(runProgram(GetParam().argv)), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(AsUs, RunProgramTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uid, gid, the group list and the environment, in that order. PATH is the one variable given,
// because the table names most of its programs without a directory.
UserIdentity nobody() {
  return {kNobody, kNobody, {kNobody}, {"PATH=/usr/bin:/bin"}};
}

class RunProgramAsUserTest : public ::testing::TestWithParam<RunCase> {
 protected:
  // A skip in SetUp keeps the test body from running, so without root none of these tests tries to
  // change user.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  }
};

TEST_P(RunProgramAsUserTest, ReportsHowTheProgramEnded) {
  EXPECT_EQ(failureOf(runProgram(GetParam().argv, nobody())), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(AsAnotherUser, RunProgramAsUserTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunProgramAsUserTest, ChildHasOnlyThatUsersIdentity) {
  // The output of id -G lists every group of the process, so the comparison with a single number
  // also fails if one of root's supplementary groups is left in the child.
  EXPECT_EQ(failureOf(runProgram({"sh", "-c",
                                  "test \"$(id -u)\" = 65534 && test \"$(id -g)\" = 65534 && "
                                  "test \"$(id -G)\" = 65534"},
                                 nobody())),
            std::nullopt);
}

TEST_F(RunProgramAsUserTest, ChildGetsTheGivenEnvironment) {
  UserIdentity user = nobody();
  user.environment.push_back("HOSTLOOM_PROBE=given");
  EXPECT_EQ(failureOf(runProgram({"sh", "-c", "test \"$HOSTLOOM_PROBE\" = given"}, user)),
            std::nullopt);
}

// Start-up has usually made us the sudo user already: then only the
// environment applies, and no switch (which would need CAP_SETUID) is tried.
TEST(RunProgramAsOurselvesTest, OnlyTheGivenEnvironmentApplies) {
  // The uid and gid are the ones this process already has, and the group list is empty. The script
  // then checks two things at once: the variable arrived, and the uid is unchanged.
  const UserIdentity us{
      ::geteuid(), ::getegid(), {}, {"PATH=/usr/bin:/bin", "HOSTLOOM_PROBE=given"}};
  EXPECT_EQ(failureOf(runProgram({"sh", "-c",
                                  "test \"$HOSTLOOM_PROBE\" = given && test \"$(id -u)\" = " +
                                      std::to_string(::geteuid())},
                                 us)),
            std::nullopt);
}

TEST_F(RunProgramAsUserTest, ProgramThatUserMayNotRunIsReportedAsNotStarted) {
  const fs::path dir = fs::temp_directory_path() / ("hostloom-private-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Others may enter and list the directory, so the refusal has to come from the script's own mode
  // and not from the path leading to it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  const fs::path script = dir / "private";
  // The unnamed stream is destroyed at the end of the statement, so the script is written out and
  // closed before anything tries to start it.
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);  // root only

  // EXPECT and not ASSERT, so that a mismatch still goes on to remove the directory.
  EXPECT_EQ(failureOf(runProgram({script.string()}, nobody())),
            "cannot start " + script.string() + ": Permission denied");
  fs::remove_all(dir);
}

class SudoInvokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "sudo only matters when running as root";
    // A test run that was itself started with sudo has both variables set, so each test begins by
    // clearing them.
    env_.set("SUDO_UID", std::nullopt);
    env_.set("SUDO_GID", std::nullopt);
  }
  ScopedEnvironment env_;
};

TEST_F(SudoInvokerTest, NobodyWithoutSudo) {
  EXPECT_FALSE(sudoInvoker());
}

TEST_F(SudoInvokerTest, NobodyWhenSudoWasFromRootOrUnreadable) {
  // Root itself, no digits at all, no number, digits with something after them, and a negative
  // number: each must count as no invoking user. The case "12x" fails if parsing stops at the
  // first bad character and keeps the 12.
  for (const char* uid : {"0", "", "abc", "12x", "-5"}) {
    env_.set("SUDO_UID", uid);
    EXPECT_FALSE(sudoInvoker()) << "SUDO_UID=" << uid;
  }
}

TEST_F(SudoInvokerTest, InvokingUserWithTheirHomeAndName) {
  env_.set("SUDO_UID", "65534");
  env_.set("SUDO_GID", "65534");
  const passwd* entry = ::getpwuid(kNobody);
  // The lines below read through the pointer, so a system without an account for this uid has to
  // stop here.
  ASSERT_NE(entry, nullptr);
  // A later lookup may reuse the storage getpwuid returns, so the home and the name are copied
  // into strings before sudoInvoker runs.
  const std::string home = std::string("HOME=") + entry->pw_dir;
  const std::string user = std::string("USER=") + entry->pw_name;

  const std::optional<UserIdentity> identity = sudoInvoker();

  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->uid, kNobody);
  EXPECT_EQ(identity->gid, kNobody);
  EXPECT_NE(std::find(identity->groups.begin(), identity->groups.end(), kNobody),
            identity->groups.end());
  const auto& environment = identity->environment;
  EXPECT_NE(std::find(environment.begin(), environment.end(), home), environment.end());
  EXPECT_NE(std::find(environment.begin(), environment.end(), user), environment.end());
  // Finding the right HOME is not enough: if root's own were still in the list beside it, the
  // count would be 2. Calling rfind with position 0 matches only at the start of the entry.
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& e) { return e.rfind("HOME=", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace hostloom::app::platform
