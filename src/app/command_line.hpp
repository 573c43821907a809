#pragma once
// Hostloom's command line. With no argument the program captures and serves
// as it always has; the options are rows of one table (command_line.cpp),
// from which the parser, `--help` and the usage text all read.
//
// To add an option: give CommandLine the field it sets, add a row to the
// table with its name, value name, help line and a small `apply` that reads
// the value (parseCount in common/option_values.hpp reads counts), and
// describe it in the man page (docs/man/hostloom.1.scd).
#include <optional>
#include <span>
#include <string>

#include "common/option_table.hpp"
#include "common/result.hpp"
#include "flows/collect_address.hpp"
#include "flows/flow_collector.hpp"
#include "flows/flow_export_settings.hpp"
#include "graph/graph_limits.hpp"

namespace hostloom::app {

struct CommandLine {
  enum class Action {
    Run,          // capture and serve
    ShowHelp,     // print the help on standard output and end
    ShowVersion,  // print "hostloom <version>" on standard output and end
  };
  Action action = Action::Run;
  graph::GraphLimits limits;  // --max-edges, --max-nodes
  // FILE: a capture file's graph is shown instead of a live capture.
  std::optional<std::string> captureFile;
  bool paced = false;       // --pace: the file at its own timing
  bool openBrowser = true;  // --no-browser: serve only, as a service does
  unsigned short port = 0;  // --port N; 0: a free port the system picks
  bool reuse = false;       // --reuse: open the page of the user's running one
  // --history-mb: what the per-second history may hold.
  std::size_t historyMegabytes = 64;
  // --allow-group: whose connections are served besides this user's and root's.
  std::optional<std::string> allowedGroup;
  // --collect (each a socket), --collect-from (each a range accepted).
  flows::CollectorSettings collector;
  // --export-ipfix (exporting when it names a collector) and --export-*.
  flows::ExportSettings exporter;
  // --log-dir DIR: the log file in DIR instead of the user's usual place.
  std::optional<std::string> logDirectory;
};

const OptionTable<CommandLine>& commandLineTable();

// The arguments after the program name.
Result<CommandLine> parseCommandLine(std::span<const char* const> arguments);

// "hostloom <version>\n"
std::string versionLine();

// What the process prints for a line that does not run the program, and the
// status it ends with; nothing when the program is to run. A mistaken line
// gets the reason and a short usage on standard error and status 2.
using Answer = CommandAnswer;
std::optional<Answer> answerWithoutRunning(const Result<CommandLine>& line);

}  // namespace hostloom::app
