#include "replay/replay_options.hpp"

#include <string_view>

namespace hostloom::replay {

std::optional<Options> parseOptions(std::span<const char* const> arguments) {
  const auto isFlag = [](std::string_view argument) {
    return argument == "--records" || argument == "--floor" || argument == "--graph" ||
           argument == "--no-names";
  };
  if (arguments.size() == 1 && !isFlag(arguments[0])) {
    return Options{Mode::Pipeline, arguments[0]};
  }
  if (arguments.size() != 2) return std::nullopt;
  const std::string_view flag = arguments[0];
  if (flag == "--records") return Options{Mode::Records, arguments[1]};
  if (flag == "--floor") return Options{Mode::Floor, arguments[1]};
  if (flag == "--graph") return Options{Mode::Graph, arguments[1]};
  if (flag == "--no-names") return Options{Mode::Pipeline, arguments[1], false};
  return std::nullopt;
}

}  // namespace hostloom::replay
