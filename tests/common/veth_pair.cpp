#include "veth_pair.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace hostloom::testing {
namespace {

std::atomic<unsigned> pairsMade{0};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The n-th /30 of 198.18.0.0/15, host `host` (1 or 2) of it.
std::string testAddress(unsigned n, unsigned host) {
  // The /15 holds 32768 blocks of four addresses, so n wraps there. n = 16385 with host 2 gives
  // offset 65542, hence 198.19.0.6.
  const unsigned offset = (n % 32768u) * 4u + host;
  const unsigned third = 18u + (offset >> 16);
  return "198." + std::to_string(third) + "." + std::to_string((offset >> 8) & 0xffu) + "." +
         std::to_string(offset & 0xffu);
}

}  // namespace

bool runIp(const std::string& arguments) {
  std::vector<std::string> argv = words("ip " + arguments);
  std::vector<char*> pointers;
  for (auto& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the child's status is collected.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

VethPair::VethPair(bool up) {
  // Each process ID owns eight consecutive numbers: the third pair of process 1000 has n = 8002
  // and the tag 1000x2. A ninth pair gets the first one's names again, so the first must be gone
  // by then.
  const unsigned n = static_cast<unsigned>(::getpid()) * 8u + pairsMade++;
  const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(n % 8u);
  name_ = "hlv" + tag;
  peer_ = "hlp" + tag;
  address_ = testAddress(n, 1);
  neighbour_ = testAddress(n, 2);
  if (!runIp("link add " + name_ + " type veth peer name " + peer_)) {
    throw std::runtime_error("cannot make the veth pair " + name_);
  }
  // Set before the configuration, because remove() does nothing without it and no destructor runs
  // after a constructor throws.
  present_ = true;
  const bool ready =
      runIp("addr add " + address_ + "/30 dev " + name_) &&
      runIp("neigh replace " + neighbour_ + " lladdr 02:00:00:00:00:02 dev " + name_) &&
      runIp("link set " + peer_ + " up") && (!up || runIp("link set " + name_ + " up"));
  if (!ready) {
    remove();
    throw std::runtime_error("cannot set up the veth pair " + name_);
  }
}

VethPair::~VethPair() {
  remove();
}

bool VethPair::takePeerDown() {
  return runIp("link set " + peer_ + " down");
}

bool VethPair::remove() {
  if (!present_) return true;
  // Cleared before the command runs, so the destructor does not repeat a refused deletion.
  present_ = false;
  return runIp("link del " + name_);
}

}  // namespace hostloom::testing
