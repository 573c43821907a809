#pragma once
// The command line of hostloom-replay, as rows of the option table hostloom
// itself reads (common/option_table.hpp): the parser, `--help` and the usage
// text all come from the same rows.
#include <optional>
#include <span>
#include <string>

#include "common/option_table.hpp"
#include "common/result.hpp"
#include "server/json/additions.hpp"

namespace hostloom::replay {

enum class Mode {
  Pipeline,  // decode, batch and fold into the graph; print a summary
  Records,   // print one line per record
  Floor,     // only read the frames: libpcap's own rate
  Graph,     // fold into the graph; print it as the page's snapshot
};

struct Options {
  enum class Action {
    Run,          // replay the file
    ShowHelp,     // print the help on standard output and end
    ShowVersion,  // print "hostloom-replay <version>" on standard output and end
  };
  Action action = Action::Run;
  Mode mode = Mode::Pipeline;
  std::string file;
  bool readNames = true;  // pipeline only
  std::optional<server::json::Additions>
      with;  // graph only: the members asked for beside the plain form
};

const OptionTable<Options>& optionTable();

// The arguments after the program name.
Result<Options> parseOptions(std::span<const char* const> arguments);

// What the process prints for a line that does not replay a file, and the
// status it ends with; nothing when a file is to be replayed. A mistaken
// line gets the reason and a short usage on standard error and status 2.
using Answer = CommandAnswer;
std::optional<Answer> answerWithoutRunning(const Result<Options>& options);

}  // namespace hostloom::replay
