// hostloom-replay: runs a capture file through the capture pipeline.
#include <cstdio>
#include <span>

#include "replay/replay.hpp"
#include "replay/replay_options.hpp"

int main(int argc, char** argv) {
  using namespace hostloom;
  using namespace hostloom::replay;
  if (argc < 1) {  // started with no program name at all
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  const auto options = parseOptions(arguments);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Result<Summary> outcome = [&]() -> Result<Summary> {
    switch (options->mode) {
      case Mode::Pipeline:
        return runPipeline(options->file, options->readNames);
      case Mode::Floor:
        return readFloor(options->file);
      case Mode::Records:
        return printRecords(options->file, stdout);
      case Mode::Graph:
        return printGraph(options->file, stdout, options->additions);
    }
    return failure("unknown mode");
  }();
  if (!outcome) {
    std::fflush(stdout);
    std::fprintf(stderr, "hostloom-replay: %s\n", outcome.error().c_str());
    return 1;
  }
  if (options->mode == Mode::Pipeline || options->mode == Mode::Floor) {
    printSummary(*outcome, stdout);
  }
  return 0;
}
