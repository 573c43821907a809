// Hostloom: shows live which hosts talk to which, in a page served on a
// loopback port. Without arguments it needs no configuration at all.
#include <cstddef>
#include <cstdio>
#include <span>

#include "app/command_line.hpp"
#include "app/startup.hpp"

int main(int argc, char** argv) {
  using namespace hostloom::app;
  // Some launchers start a program without even its own name.
  const std::size_t given = argc > 0 ? static_cast<std::size_t>(argc - 1) : 0;
  const std::span<const char* const> arguments(argc > 0 ? argv + 1 : argv, given);
  const auto line = parseCommandLine(arguments);
  if (const auto answer = answerWithoutRunning(line)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->status;
  }
  runHostloom(*line);
}
