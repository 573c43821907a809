/*
 * Chooses a mode by argument count, then by exact flag; the program name must not be among the
 * arguments.
 */
#include "replay/replay_options.hpp"

#include <string_view>

namespace hostloom::replay {

std::optional<Options> parseOptions(std::span<const char* const> arguments) {
  // A lone flag fails this test and the size check below, so "--floor" without a file yields
  // nothing.
  if (arguments.size() == 1 && std::string_view(arguments[0]) != "--records" &&
      std::string_view(arguments[0]) != "--floor") {
    return Options{Mode::Pipeline, arguments[0]};
  }
  if (arguments.size() != 2) return std::nullopt;
  const std::string_view flag = arguments[0];
  if (flag == "--records") return Options{Mode::Records, arguments[1]};
  if (flag == "--floor") return Options{Mode::Floor, arguments[1]};
  return std::nullopt;
}

}  // namespace hostloom::replay
