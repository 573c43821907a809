/*
 * Runs a program to its end and turns its wait status into a Result, if asked as the user who
 * called sudo. sudoInvoker builds that identity from SUDO_UID, SUDO_GID, the account database and
 * the current environment. runProgram then picks a route: spawnAsUs uses posix_spawnp when the
 * identity need not change, while spawnAs forks, drops groups, gid and uid in the child, and calls
 * execve. Both routes block the caller until the child has ended.
 */
#include "app/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace hostloom::app::platform {
namespace {

// The whole text must be decimal digits that fit: "1000" gives 1000, while null, "", "-1" and
// "1000x" give nothing.
std::optional<unsigned long> parseId(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  return value;
}

struct Account {
  std::string name;
  std::string home;
  gid_t primaryGroup = 0;
};

std::optional<Account> lookUpAccount(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid returns 0 with found left null, so both tests are needed. An entry too large
  // for the buffer also ends here.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // The entry's pointers lead into the local buffer, so the texts are copied into strings before
  // it goes.
  return Account{entry.pw_name, entry.pw_dir, entry.pw_gid};
}

std::vector<gid_t> groupsOf(const std::string& name, gid_t gid) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the list is too short, getgrouplist fails and stores the needed size in count, which the
  // second try uses. If that fails too, gid alone remains.
  if (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) return {gid};
  }
  // Cuts the unused zero entries. Left in, they would put the child in group 0, which is root's.
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// The current environment with the entries that name the user replaced, so
// the child finds that user's home, session bus and runtime directory.
std::vector<std::string> environmentFor(uid_t uid, const std::optional<Account>& account) {
  std::vector<std::pair<std::string, std::string>> overrides;
  if (account) {
    overrides.emplace_back("HOME", account->home);
    overrides.emplace_back("USER", account->name);
    overrides.emplace_back("LOGNAME", account->name);
  }
  const std::string runtimeDir = fmt::format("/run/user/{}", uid);
  if (std::error_code ec; std::filesystem::is_directory(runtimeDir, ec)) {
    overrides.emplace_back("XDG_RUNTIME_DIR", runtimeDir);
    // An address already in the environment is kept; otherwise uid 1000 gets
    // unix:path=/run/user/1000/bus.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      overrides.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir + "/bus");
    }
  }
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    // Compares whole names, so overriding HOME leaves an entry such as HOMEPAGE alone.
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [key, value] : overrides) result.push_back(key + "=" + value);
  return result;
}

// The pointers borrow from texts, which must outlive them unchanged. The closing null marks the
// end of the array for exec.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The PATH search execvp would do, done before forking so the child only
// makes async-signal-safe calls.
std::optional<std::string> findOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    // With no colon left, substr takes the rest. An empty piece means the current directory, so
    // "/bin::/usr/bin" tries /bin, then ".", then /usr/bin.
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate =
        (std::filesystem::path(dir.empty() ? "." : dir) / program).string();
    struct stat info {};
    // Directories carry execute bits too, hence the regular file test. Any one execute bit is
    // enough here; whether the target user may run the file shows only at execve.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111)) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Result<void> describeExit(const std::string& program, int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return failure(fmt::format("{} exited with status {}", program, WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status))
    return failure(fmt::format("{} was killed by signal {}", program, WTERMSIG(status)));
  return failure(fmt::format("{} ended abnormally", program));
}

Failure cannotStart(const std::string& program, int error) {
  return failure(fmt::format("cannot start {}: {}", program, std::strerror(error)));
}

Result<void> waitFor(pid_t pid, const std::string& program) {
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR means wait again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return failure(fmt::format("waiting for {}: {}", program, std::strerror(errno)));
    }
  }
  return describeExit(program, status);
}

Result<void> spawnAsUs(const std::vector<std::string>& argv, char** environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Our threads block the stop signals; the program started must not.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The empty mask set above takes effect only with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args = pointersTo(argv);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  const int error =
      posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return cannotStart(argv[0], error);
  return waitFor(pid, argv[0]);
}

// Dropping to another user has no posix_spawn attribute, so this is the
// classic fork and exec; a close-on-exec pipe carries an exec failure back.
Result<void> spawnAs(const std::vector<std::string>& argv, const UserIdentity& user) {
  const std::optional<std::string> program = findOnPath(argv[0]);
  if (!program) return cannotStart(argv[0], ENOENT);
  // Both arrays are built before the fork: another thread may hold the allocator's lock at that
  // moment, and a child that allocated could then hang.
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> env = pointersTo(user.environment);
  std::array<int, 2> report{};
  // A successful execve closes the child's write end, so the parent reads end of file. A failure
  // sends the errno value as one int instead.
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return cannotStart(argv[0], errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return cannotStart(argv[0], error);
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // our threads block the stop signals
    const int devNull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && devNull >= 0; ++fd) ::dup2(devNull, fd);
    // The order matters: once setuid has given up root, the groups and gid could no longer be
    // changed. The chain stops at the first failure, so the program never starts with a
    // half-changed identity.
    if (::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
        ::setuid(user.uid) == 0) {
      ::execve(program->c_str(), args.data(), env.data());
    }
    // Reached only when a step above failed, so errno belongs to that step.
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t got = 0;
  // The parent has closed its own write end by now; while it stayed open, this read would never
  // see end of file after a successful exec.
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means the program never started. The child is still reaped, so no zombie stays
  // behind, and its errno becomes the reason.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return cannotStart(argv[0], childError);
  }
  return waitFor(pid, argv[0]);
}

}  // namespace

std::optional<UserIdentity> sudoInvoker() {
  const std::optional<unsigned long> uid = parseId(std::getenv("SUDO_UID"));
  // Uid 0 means root itself called sudo, so there is no other user to become.
  if (!uid || *uid == 0) return std::nullopt;
  const auto userId = static_cast<uid_t>(*uid);
  // SUDO_UID counts only while we are root or already that user; under any other uid it is
  // ignored.
  if (::geteuid() != 0 && ::geteuid() != userId) return std::nullopt;
  const std::optional<Account> account = lookUpAccount(userId);
  const std::optional<unsigned long> gid = parseId(std::getenv("SUDO_GID"));
  UserIdentity identity;
  identity.uid = userId;
  // Falls back from SUDO_GID to the account's primary group, then to the number of the uid.
  identity.gid = gid ? static_cast<gid_t>(*gid) : (account ? account->primaryGroup : userId);
  identity.groups =
      account ? groupsOf(account->name, identity.gid) : std::vector<gid_t>{identity.gid};
  identity.environment = environmentFor(userId, account);
  return identity;
}

Result<void> runProgram(const std::vector<std::string>& argv,
                        const std::optional<UserIdentity>& runAs) {
  if (argv.empty()) return failure("no program to run");
  if (!runAs) return spawnAsUs(argv, environ);
  // Start-up normally made us that user already, and without CAP_SETUID a
  // switch would fail anyway.
  if (::geteuid() == runAs->uid && ::getegid() == runAs->gid) {
    // env points into runAs->environment, which outlives the call because spawnAsUs waits for the
    // child.
    std::vector<char*> env = pointersTo(runAs->environment);
    return spawnAsUs(argv, env.data());
  }
  return spawnAs(argv, *runAs);
}

}  // namespace hostloom::app::platform
