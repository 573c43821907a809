// The binary's command line as a user meets it: answers on the right stream
// with the right status, and nothing opened, logged or served on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary to its end with only TMPDIR and an empty PATH, so a run
// that went on to start would leave a log in `tmp` and open no browser.
Outcome runHostloom(const std::vector<std::string>& arguments, const fs::path& tmp) {
  const fs::path outPath = tmp / "stdout";
  const fs::path errPath = tmp / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> words{hostloomBinary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment{"TMPDIR=" + tmp.string(), "PATH=" + (tmp / "bin").string()};
  auto pointersTo = [](std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  };
  std::vector<char*> argv = pointersTo(words);
  std::vector<char*> envp = pointersTo(environment);
  Outcome run;
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

// An empty start asks for nothing at all on that stream.
bool beginsWith(const std::string& text, const std::string& start) {
  return start.empty() ? text.empty() : text.starts_with(start);
}

struct Case {
  std::vector<std::string> arguments;
  int status;
  std::string outStart;
  std::string errStart;
};

TEST(CommandLineTest, AnswersWithoutStarting) {
  const std::string shortUsage =
      "usage: hostloom [OPTION]... [FILE]\n"
      "Try 'hostloom --help' for more.\n";
  const std::vector<Case> cases{
      {{"--version"}, 0, "hostloom " HOSTLOOM_PROJECT_VERSION "\n", ""},
      {{"--help"}, 0, "usage: hostloom [OPTION]... [FILE]\n", ""},
      {{"--bogus"}, 2, "", "hostloom: unknown option '--bogus'\n" + shortUsage},
      {{"a.pcap", "b.pcap"}, 2, "", "hostloom: unexpected argument 'b.pcap'\n" + shortUsage},
      {{"--pace"}, 2, "", "hostloom: option '--pace' needs a FILE\n" + shortUsage},
      {{"--max-edges", "0"},
       2,
       "",
       "hostloom: bad value '0' for --max-edges: less than 1\n" + shortUsage},
      {{"--max-nodes=lots"},
       2,
       "",
       "hostloom: bad value 'lots' for --max-nodes: not a number\n" + shortUsage},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    const Outcome run = runHostloom(c.arguments, tmp.path());
    EXPECT_EQ(run.status, c.status) << c.arguments.front();
    EXPECT_TRUE(beginsWith(run.out, c.outStart)) << c.arguments.front() << ": " << run.out;
    EXPECT_TRUE(beginsWith(run.err, c.errStart)) << c.arguments.front() << ": " << run.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "hostloom-log.txt")) << c.arguments.front();
  }
}

}  // namespace
}  // namespace hostloom::e2e
