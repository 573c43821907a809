#include "app/command_line.hpp"

#include <array>
#include <string_view>

#include "common/version.hpp"

namespace hostloom::app {
namespace {

// The status for a command line that makes no sense, as usual for tools.
constexpr int kUsageStatus = 2;

Result<void> askHelp(CommandLine& line, std::string_view /*value*/) {
  line.action = CommandLine::Action::ShowHelp;
  return {};
}

Result<void> askVersion(CommandLine& line, std::string_view /*value*/) {
  // Help wins when both are asked for, whatever their order.
  if (line.action != CommandLine::Action::ShowHelp) line.action = CommandLine::Action::ShowVersion;
  return {};
}

constexpr std::array kOptions{
    Option<CommandLine>{"--help", "", "print this help and exit", askHelp, true},
    Option<CommandLine>{"--version", "", "print the version and exit", askVersion, true},
};

const OptionTable<CommandLine> kTable{
    "hostloom",
    "Captures packets on the first interface with an address, folds them into a graph of\n"
    "hosts and conversations, and shows it live in a page served on a loopback port.",
    kOptions,
    {},
};

}  // namespace

const OptionTable<CommandLine>& commandLineTable() {
  return kTable;
}

Result<CommandLine> parseCommandLine(std::span<const char* const> arguments) {
  return parseArguments(kTable, arguments);
}

std::string versionLine() {
  return "hostloom " + std::string(kVersion) + "\n";
}

std::optional<Answer> answerWithoutRunning(const Result<CommandLine>& line) {
  if (!line) {
    return Answer{{}, "hostloom: " + line.error() + "\n" + shortUsage(kTable), kUsageStatus};
  }
  switch (line->action) {
    case CommandLine::Action::ShowHelp:
      return Answer{helpText(kTable), {}, 0};
    case CommandLine::Action::ShowVersion:
      return Answer{versionLine(), {}, 0};
    case CommandLine::Action::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace hostloom::app
