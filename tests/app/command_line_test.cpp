// Hostloom's own table: what each command line makes the process print and
// the status it ends with, before anything is opened.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hostloom::app {
namespace {

// The list holds arguments only, without the program's name: parse({}) stands for a bare start,
// and a first entry such as "eth0" is already judged as an argument.
Result<CommandLine> parse(const std::vector<const char*>& arguments) {
  return parseCommandLine(std::span<const char* const>(arguments));
}

TEST(CommandLineTest, NoArgumentRunsTheProgram) {
  const Result<CommandLine> line = parse({});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->action, CommandLine::Action::Run);
  // No answer means that the process should carry on and run; an answer holds the text for both
  // streams and the exit status.
  EXPECT_FALSE(answerWithoutRunning(line).has_value());
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time.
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
    EXPECT_EQ(answer->out.rfind("usage: hostloom [OPTION]... [FILE]\n", 0), 0U) << answer->out;
    for (const Option<CommandLine>& option : commandLineTable().options) {
      EXPECT_NE(answer->out.find(std::string(option.name)), std::string::npos) << option.name;
    }
    EXPECT_NE(answer->out.find("\n  FILE "), std::string::npos) << answer->out;
    EXPECT_NE(answer->out.find("\n  --pace "), std::string::npos) << answer->out;
  }
}

TEST(CommandLineTest, GraphLimitsAreTakenOrLeftAtTheirDefaults) {
  struct Case {
    std::vector<const char*> arguments;
    std::size_t maxEdges;
    std::size_t maxNodes;
  };
  // Taken from GraphLimits and not written as numbers, so that a changed default does not break
  // the cases.
  const std::size_t edges = graph::GraphLimits::kDefaultMaxEdges;
  const std::size_t nodes = graph::GraphLimits::kDefaultMaxNodes;
  // Covers a value as a separate word and after an equals sign, a limit left alone when only the
  // other is given, and a repeated option, where the last one counts: 3 and then 4 gives 4.
  const std::vector<Case> cases{
      {{}, edges, nodes},
      {{"--max-edges", "5000"}, 5000, nodes},
      {{"--max-nodes=2"}, edges, 2},
      {{"--max-nodes", "40", "--max-edges=1"}, 1, 40},
      {{"--max-edges", "3", "--max-edges", "4"}, 4, nodes},
  };
  for (const Case& c : cases) {
    const Result<CommandLine> line = parse(c.arguments);
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line->action, CommandLine::Action::Run);
    EXPECT_EQ(line->limits.maxEdges, c.maxEdges);
    EXPECT_EQ(line->limits.maxNodes, c.maxNodes);
  }
}

TEST(CommandLineTest, AFileIsShownInsteadOfLiveCaptureAtFullSpeedOrPaced) {
  struct Case {
    std::vector<const char*> arguments;
    std::optional<std::string> file;
    bool paced;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt, false},
      {{"trace.pcapng"}, "trace.pcapng", false},
      {{"--pace", "trace.pcap"}, "trace.pcap", true},
      {{"trace.pcap", "--pace", "--max-edges=10"}, "trace.pcap", true},
      {{"--", "--odd-name.pcap"}, "--odd-name.pcap", false},
  };
  for (const Case& c : cases) {
    const Result<CommandLine> line = parse(c.arguments);
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line->action, CommandLine::Action::Run);
    EXPECT_EQ(line->captureFile, c.file);
    EXPECT_EQ(line->paced, c.paced);
  }
}

TEST(CommandLineTest, ServiceOptionsAreTakenOrLeftAsWithoutThem) {
  struct Case {
    std::vector<const char*> arguments;
    bool openBrowser;
    unsigned short port;
    bool reuse;
    std::optional<std::string> logDirectory;
  };
  const std::vector<Case> cases{
      {{}, true, 0, false, std::nullopt},
      {{"--no-browser"}, false, 0, false, std::nullopt},
      {{"--port", "8080"}, true, 8080, false, std::nullopt},
      {{"--port=1"}, true, 1, false, std::nullopt},
      {{"--port", "65535", "--no-browser"}, false, 65535, false, std::nullopt},
      {{"--reuse"}, true, 0, true, std::nullopt},
      {{"--log-dir", "/var/log/hostloom"}, true, 0, false, "/var/log/hostloom"},
  };
  for (const Case& c : cases) {
    const Result<CommandLine> line = parse(c.arguments);
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line->action, CommandLine::Action::Run);
    EXPECT_EQ(line->openBrowser, c.openBrowser);
    EXPECT_EQ(line->port, c.port);
    EXPECT_EQ(line->reuse, c.reuse);
    EXPECT_EQ(line->logDirectory, c.logDirectory);
  }
}

TEST(CommandLineTest, MistakesGetAShortUsageOnStandardErrorAndStatusTwo) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{"--bogus"}, "hostloom: unknown option '--bogus'\n"},
      {{"--help=yes"}, "hostloom: option '--help' takes no value\n"},
      {{"a.pcap", "b.pcap"}, "hostloom: unexpected argument 'b.pcap'\n"},
      {{"--pace"}, "hostloom: option '--pace' needs a FILE\n"},
      {{""}, "hostloom: bad FILE '': an empty name\n"},
      {{"--help", "--bogus"}, "hostloom: unknown option '--bogus'\n"},
      {{"--max-edges", "0"}, "hostloom: bad value '0' for --max-edges: less than 1\n"},
      {{"--max-nodes", "1"}, "hostloom: bad value '1' for --max-nodes: less than 2\n"},
      {{"--max-nodes", "-5"}, "hostloom: bad value '-5' for --max-nodes: not a number\n"},
      {{"--max-edges"}, "hostloom: option '--max-edges' needs a value N\n"},
      {{"--port", "0"}, "hostloom: bad value '0' for --port: not a port from 1 to 65535\n"},
      {{"--port", "65536"}, "hostloom: bad value '65536' for --port: not a port from 1 to 65535\n"},
      {{"--port", "http"}, "hostloom: bad value 'http' for --port: not a number\n"},
      {{"--no-browser=1"}, "hostloom: option '--no-browser' takes no value\n"},
      {{"--log-dir="}, "hostloom: bad value '' for --log-dir: an empty name\n"},
  };
  for (const auto& [arguments, reason] : cases) {
    const auto answer = answerWithoutRunning(parse(arguments));
    ASSERT_TRUE(answer.has_value()) << reason;
    EXPECT_EQ(answer->status, 2);
    EXPECT_EQ(answer->out, "");
    EXPECT_EQ(answer->err, reason +
                               "usage: hostloom [OPTION]... [FILE]\n"
                               "Try 'hostloom --help' for more.\n");
  }
}

TEST(CommandLineTest, FlowOptionsAreRepeatableAndChecked) {
  const Result<CommandLine> line = parse(
      {"--collect", "4739", "--collect", "[::1]:2055", "--collect=127.0.0.1:9995", "--collect-from",
       "198.18.7.0/24", "--collect-from", "2001:db8:7::/64", "--export-idle-timeout", "5",
       "--export-ipfix", "127.0.0.1:4740", "--export-domain", "26"});
  ASSERT_TRUE(line.ok()) << line.error();
  const auto& listen = line->collector.listen;
  ASSERT_EQ(listen.size(), 3U);
  EXPECT_EQ(listen[0].description(), "udp/4739");
  EXPECT_EQ(listen[1].description(), "udp/[::1]:2055");
  EXPECT_EQ(listen[2].description(), "udp/127.0.0.1:9995");
  EXPECT_EQ(line->collector.acceptFrom.size(), 2U);
  ASSERT_TRUE(line->exporter.to.has_value());
  EXPECT_EQ(line->exporter.to->description(), "udp/127.0.0.1:4740");
  EXPECT_EQ(line->exporter.idleTimeout, std::chrono::seconds(5));
  EXPECT_EQ(line->exporter.activeTimeout, std::chrono::seconds(60));
  EXPECT_EQ(line->exporter.observationDomain, 26U);
  EXPECT_FALSE((*parse({})).exporter.to.has_value());
}

TEST(CommandLineTest, MistakenFlowOptionsAreRefused) {
  for (const auto& arguments : std::vector<std::vector<const char*>>{
           {"--collect", "0"},
           {"--collect", "65536"},
           {"--collect", "::1:2055"},
           {"--collect", "example.org:2055"},
           {"--collect", "4739", "--collect-from", "198.18.7.0/33"},
           {"--collect", "4739", "--collect-from", "nowhere"},
           {"--collect-from", "198.18.7.0/24"},
           {"--export-ipfix", "4739"},
           {"--export-idle-timeout", "0", "--export-ipfix", "127.0.0.1:4739"},
           {"--export-domain", "1"},
       }) {
    const auto answer = answerWithoutRunning(parse(arguments));
    ASSERT_TRUE(answer.has_value()) << arguments[0] << " " << arguments[1];
    EXPECT_EQ(answer->status, 2) << arguments[1];
  }
}

}  // namespace
}  // namespace hostloom::app
