// hostloom-replay: runs a capture file through the capture pipeline.
#include <cstdio>
#include <span>

#include "replay/replay.hpp"
#include "replay/replay_options.hpp"

int main(int argc, char** argv) {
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
  Outcome outcome;
  switch (options->mode) {
    case Mode::Pipeline:
      outcome = runPipeline(options->file);
      break;
    case Mode::Floor:
      outcome = readFloor(options->file);
      break;
    case Mode::Records:
      outcome = printRecords(options->file, stdout);
      break;
  }
  if (!outcome.error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "hostloom-replay: %s\n", outcome.error.c_str());
    return 1;
  }
  if (options->mode != Mode::Records) printSummary(outcome.summary, stdout);
  return 0;
}
