// hostloom-replay: runs a capture file through the capture pipeline.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "replay/replay.hpp"
#include "replay/replay_options.hpp"

int main(int argc, char** argv) {
  using namespace hostloom;
  using namespace hostloom::replay;
  const std::span<const char* const> arguments(argv + std::min(argc, 1),
                                               static_cast<std::size_t>(std::max(argc - 1, 0)));
  const Result<Options> options = parseOptions(arguments);
  if (const std::optional<Answer> answer = answerWithoutRunning(options)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->status;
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
        return printGraph(options->file, stdout, options->with.value_or(server::json::Additions{}));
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
