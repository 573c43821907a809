#include "local_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace hostloom::testing {
namespace {

int runToEnd(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

LocalUser::LocalUser(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
  if (::geteuid() != 0) return;
  if (runToEnd({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                "/usr/sbin/nologin", name_}) != 0) {
    return;
  }
  const passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) return;
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
  made_ = true;
}

LocalUser::~LocalUser() {
  if (made_) runToEnd({"/usr/sbin/userdel", name_});
}

std::optional<std::string> LocalUser::run(const std::function<std::string()>& body,
                                          std::chrono::milliseconds limit) const {
  int pipeEnds[2];
  if (!made_ || ::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
        ::setresuid(uid_, uid_, uid_) != 0) {
      ::_exit(1);
    }
    const std::string result = body();
    for (std::size_t at = 0; at < result.size();) {
      const ssize_t n = ::write(pipeEnds[1], result.data() + at, result.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    ::close(pipeEnds[0]);
    return std::nullopt;
  }
  std::string result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipeEnds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof(buffer));
    if (n <= 0) ended = true;
    if (n > 0) result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace hostloom::testing
