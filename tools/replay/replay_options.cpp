#include "replay/replay_options.hpp"

#include <string_view>

namespace hostloom::replay {
namespace {

Options options(Mode mode, const char* file, bool readNames = true) {
  Options made;
  made.mode = mode;
  made.file = file;
  made.readNames = readNames;
  return made;
}

// --graph --with=LIST FILE
std::optional<Options> graphWith(std::span<const char* const> arguments) {
  constexpr std::string_view kWith = "--with=";
  const std::string_view with = arguments[1];
  if (!with.starts_with(kWith)) return std::nullopt;
  const auto additions = server::json::parseAdditions(with.substr(kWith.size()));
  if (!additions) return std::nullopt;
  Options made = options(Mode::Graph, arguments[2]);
  made.additions = *additions;
  return made;
}

}  // namespace

std::optional<Options> parseOptions(std::span<const char* const> arguments) {
  const auto isFlag = [](std::string_view argument) {
    return argument == "--records" || argument == "--floor" || argument == "--graph" ||
           argument == "--no-names";
  };
  if (arguments.size() == 1 && !isFlag(arguments[0])) {
    return options(Mode::Pipeline, arguments[0]);
  }
  if (arguments.size() == 3 && std::string_view(arguments[0]) == "--graph") {
    return graphWith(arguments);
  }
  if (arguments.size() != 2) return std::nullopt;
  const std::string_view flag = arguments[0];
  if (flag == "--records") return options(Mode::Records, arguments[1]);
  if (flag == "--floor") return options(Mode::Floor, arguments[1]);
  if (flag == "--graph") return options(Mode::Graph, arguments[1]);
  if (flag == "--no-names") return options(Mode::Pipeline, arguments[1], false);
  return std::nullopt;
}

}  // namespace hostloom::replay
