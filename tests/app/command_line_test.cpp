// Hostloom's own table: what each command line makes the process print and
// the status it ends with, before anything is opened.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::app {
namespace {

Result<CommandLine> parse(const std::vector<const char*>& arguments) {
  return parseCommandLine(std::span<const char* const>(arguments));
}

TEST(CommandLineTest, NoArgumentRunsTheProgram) {
  const Result<CommandLine> line = parse({});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->action, CommandLine::Action::Run);
  EXPECT_FALSE(answerWithoutRunning(line).has_value());
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
  EXPECT_EQ(versionLine(), "hostloom " HOSTLOOM_PROJECT_VERSION "\n");
  const auto answer = answerWithoutRunning(parse({"--version"}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->out, versionLine());
  EXPECT_EQ(answer->err, "");
  EXPECT_EQ(answer->status, 0);
}

TEST(CommandLineTest, HelpGoesToStandardOutput) {
  for (const auto& arguments : std::vector<std::vector<const char*>>{
           {"--help"}, {"--version", "--help"}, {"--help", "--version"}}) {
    const auto answer = answerWithoutRunning(parse(arguments));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(answer->err, "");
    EXPECT_EQ(answer->out.rfind("usage: hostloom [OPTION]...\n", 0), 0U) << answer->out;
    for (const Option<CommandLine>& option : commandLineTable().options) {
      EXPECT_NE(answer->out.find(std::string(option.name)), std::string::npos) << option.name;
    }
  }
}

TEST(CommandLineTest, MistakesGetAShortUsageOnStandardErrorAndStatusTwo) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{"--bogus"}, "hostloom: unknown option '--bogus'\n"},
      {{"--help=yes"}, "hostloom: option '--help' takes no value\n"},
      {{"eth0"}, "hostloom: unexpected argument 'eth0'\n"},
      {{"--help", "--bogus"}, "hostloom: unknown option '--bogus'\n"},
  };
  for (const auto& [arguments, reason] : cases) {
    const auto answer = answerWithoutRunning(parse(arguments));
    ASSERT_TRUE(answer.has_value()) << reason;
    EXPECT_EQ(answer->status, 2);
    EXPECT_EQ(answer->out, "");
    EXPECT_EQ(answer->err, reason +
                               "usage: hostloom [OPTION]...\n"
                               "Try 'hostloom --help' for more.\n");
  }
}

}  // namespace
}  // namespace hostloom::app
