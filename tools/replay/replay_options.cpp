#include "replay/replay_options.hpp"

#include <array>
#include <string_view>

#include "common/version.hpp"

namespace hostloom::replay {
namespace {

// One mode per line: a second one asked for is a mistake, not a choice.
Result<void> chooseMode(Options& options, Mode mode) {
  if (options.mode != Mode::Pipeline || !options.readNames) return failure("one mode at a time");
  options.mode = mode;
  return {};
}

Result<void> setRecords(Options& options, std::string_view /*value*/) {
  return chooseMode(options, Mode::Records);
}

Result<void> setFloor(Options& options, std::string_view /*value*/) {
  return chooseMode(options, Mode::Floor);
}

Result<void> setGraph(Options& options, std::string_view /*value*/) {
  return chooseMode(options, Mode::Graph);
}

Result<void> setNoNames(Options& options, std::string_view /*value*/) {
  if (Result<void> chosen = chooseMode(options, Mode::Pipeline); !chosen) return chosen;
  options.readNames = false;
  return {};
}

Result<void> setWith(Options& options, std::string_view value) {
  const std::optional<server::json::Additions> additions = server::json::parseAdditions(value);
  if (!additions) return failure("not a list of additions (bytes, conversations)");
  options.with = *additions;
  return {};
}

Result<void> setFile(Options& options, std::string_view value) {
  options.file = std::string(value);
  return {};
}

constexpr std::array kOptions{
    Option<Options>{"--help", "", "print this help and exit", askHelp<Options>, true},
    Option<Options>{"--version", "", "print the version and exit", askVersion<Options>, true},
    Option<Options>{"--records", "", "print one tab-separated line per record", setRecords},
    Option<Options>{"--floor", "", "only read the frames and print the same summary", setFloor},
    Option<Options>{"--graph", "", "fold the capture and print the graph as GET /graph answers it",
                    setGraph},
    Option<Options>{"--with", "LIST",
                    "with --graph: also the additions LIST names (bytes, conversations)", setWith},
    Option<Options>{"--no-names", "", "fold the capture without reading host names", setNoNames},
};

constexpr std::array kOperands{
    Operand<Options>{"FILE", "the capture file (pcap or pcapng)", true, setFile},
};

const OptionTable<Options> kTable{
    "hostloom-replay",
    "Runs a capture file through the capture pipeline: folds it into the graph, reads host\n"
    "names and prints a summary, or prints its records or its graph.",
    kOptions,
    kOperands,
};

}  // namespace

const OptionTable<Options>& optionTable() {
  return kTable;
}

Result<Options> parseOptions(std::span<const char* const> arguments) {
  Result<Options> options = parseArguments(kTable, arguments);
  if (!options || options->action != Options::Action::Run) return options;
  if (options->with && options->mode != Mode::Graph)
    return failure("option '--with' needs --graph");
  return options;
}

std::optional<Answer> answerWithoutRunning(const Result<Options>& options) {
  return hostloom::answerWithoutRunning(kTable, options,
                                        "hostloom-replay " + std::string(kVersion) + "\n");
}

}  // namespace hostloom::replay
