#pragma once
// A program's command line as a table: each row names an option, the value
// it takes if any, its help line and what it sets. Parsing, the usage text
// and the help listing are all read from the same rows, so adding an option
// is adding a row.
//
// Accepted forms: `--name`, `--name VALUE`, `--name=VALUE`, operands in the
// order the table lists them, and `--` to end the options.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom {

template <typename Line>
struct Option {
  std::string_view name;       // with its leading dashes
  std::string_view valueName;  // empty for an option that takes no value
  std::string_view help;
  // Reads the value (empty for a flag) into the line; the failure says
  // what is wrong with the value.
  Result<void> (*apply)(Line& line, std::string_view value);
  // Answers by itself (help, version): required operands are not asked for.
  bool answersAlone = false;
};

// An argument that is not an option, taken in table order.
template <typename Line>
struct Operand {
  std::string_view name;
  std::string_view help;
  bool required = false;
  Result<void> (*apply)(Line& line, std::string_view value);
};

template <typename Line>
struct OptionTable {
  std::string_view program;
  std::string_view summary;  // one sentence for the help text
  std::span<const Option<Line>> options;
  std::span<const Operand<Line>> operands;
};

namespace option_table_detail {

template <typename Line>
const Option<Line>* findOption(const OptionTable<Line>& table, std::string_view name) {
  const auto found =
      std::find_if(table.options.begin(), table.options.end(),
                   [name](const Option<Line>& option) { return option.name == name; });
  return found == table.options.end() ? nullptr : &*found;
}

// Glues texts with one allocation. Also keeps g++ 12 from its false
// -Wrestrict report on `"literal" + std::string(...)` at -O2.
inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text.append(part);
  return text;
}

inline std::string quoted(std::string_view text) {
  return joined({"'", text, "'"});
}

inline bool looksLikeOption(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

}  // namespace option_table_detail

// The line the arguments ask for (without the program name), or why they
// make no sense.
template <typename Line>
Result<Line> parseArguments(const OptionTable<Line>& table,
                            std::span<const char* const> arguments) {
  using namespace option_table_detail;
  Line line{};
  std::size_t operandsTaken = 0;
  bool optionsEnded = false;
  bool answered = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && looksLikeOption(argument)) {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(0, equals);
      const Option<Line>* option = findOption(table, name);
      if (!option) return failure(joined({"unknown option ", quoted(name)}));
      std::string_view value;
      if (option->valueName.empty()) {
        if (equals != std::string_view::npos)
          return failure(joined({"option ", quoted(name), " takes no value"}));
      } else if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (at + 1 < arguments.size()) {
        value = arguments[++at];
      } else {
        return failure(joined({"option ", quoted(name), " needs a value ", option->valueName}));
      }
      if (const Result<void> applied = option->apply(line, value); !applied)
        return failure(joined({"bad value ", quoted(value), " for ", name, ": ", applied.error()}));
      answered = answered || option->answersAlone;
      continue;
    }
    if (operandsTaken == table.operands.size())
      return failure(joined({"unexpected argument ", quoted(argument)}));
    const Operand<Line>& operand = table.operands[operandsTaken++];
    if (const Result<void> applied = operand.apply(line, argument); !applied)
      return failure(joined({"bad ", operand.name, " ", quoted(argument), ": ", applied.error()}));
  }
  if (!answered) {
    for (std::size_t missing = operandsTaken; missing < table.operands.size(); ++missing) {
      if (table.operands[missing].required)
        return failure(joined({"missing ", table.operands[missing].name}));
    }
  }
  return line;
}

// "usage: program [OPTION]... FILE", one line.
template <typename Line>
std::string synopsis(const OptionTable<Line>& table) {
  std::string text = option_table_detail::joined({"usage: ", table.program});
  if (!table.options.empty()) text += " [OPTION]...";
  for (const Operand<Line>& operand : table.operands) {
    text += operand.required ? option_table_detail::joined({" ", operand.name})
                             : option_table_detail::joined({" [", operand.name, "]"});
  }
  return text + "\n";
}

// What a mistaken command line gets on standard error, after the reason.
template <typename Line>
std::string shortUsage(const OptionTable<Line>& table) {
  return option_table_detail::joined(
      {synopsis(table), "Try '", table.program, " --help' for more.\n"});
}

// The whole help: synopsis, summary, then one aligned line per row.
template <typename Line>
std::string helpText(const OptionTable<Line>& table) {
  auto label = [](std::string_view name, std::string_view valueName) {
    return valueName.empty() ? std::string(name)
                             : option_table_detail::joined({name, " ", valueName});
  };
  std::size_t width = 0;
  for (const Operand<Line>& operand : table.operands) width = std::max(width, operand.name.size());
  for (const Option<Line>& option : table.options)
    width = std::max(width, label(option.name, option.valueName).size());
  auto row = [width](const std::string& left, std::string_view help) {
    return option_table_detail::joined(
        {"  ", left, std::string(width - left.size() + 2, ' '), help, "\n"});
  };
  std::string text = option_table_detail::joined({synopsis(table), table.summary, "\n"});
  if (!table.operands.empty()) {
    text += "\nArguments:\n";
    for (const Operand<Line>& operand : table.operands)
      text += row(std::string(operand.name), operand.help);
  }
  if (!table.options.empty()) {
    text += "\nOptions:\n";
    for (const Option<Line>& option : table.options)
      text += row(label(option.name, option.valueName), option.help);
  }
  return text;
}

// The `--help` and `--version` rows of a program whose Line has an
// `action` of Action::Run, ShowHelp and ShowVersion. Help wins when both are
// asked for, whatever their order.
template <typename Line>
Result<void> askHelp(Line& line, std::string_view /*value*/) {
  line.action = Line::Action::ShowHelp;
  return {};
}

template <typename Line>
Result<void> askVersion(Line& line, std::string_view /*value*/) {
  if (line.action != Line::Action::ShowHelp) line.action = Line::Action::ShowVersion;
  return {};
}

// What the process prints for a line that does not run the program, and the
// status it ends with.
struct CommandAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

// The status for a command line that makes no sense, as usual for tools.
inline constexpr int kUsageStatus = 2;

// Nothing when the program is to run. A mistaken line gets
// "program: reason" and the short usage on standard error and status 2;
// help and `versionLine` go to standard output.
template <typename Line>
std::optional<CommandAnswer> answerWithoutRunning(const OptionTable<Line>& table,
                                                  const Result<Line>& line,
                                                  std::string_view versionLine) {
  if (!line) {
    return CommandAnswer{
        {},
        option_table_detail::joined({table.program, ": ", line.error(), "\n", shortUsage(table)}),
        kUsageStatus};
  }
  switch (line->action) {
    case Line::Action::ShowHelp:
      return CommandAnswer{helpText(table), {}, 0};
    case Line::Action::ShowVersion:
      return CommandAnswer{std::string(versionLine), {}, 0};
    case Line::Action::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace hostloom
