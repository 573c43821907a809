#pragma once
// The command line of hostloom-replay.
#include <optional>
#include <span>
#include <string>

#include "server/json/additions.hpp"

namespace hostloom::replay {

enum class Mode {
  Pipeline,  // decode, batch and fold into the graph; print a summary
  Records,   // print one line per record
  Floor,     // only read the frames: libpcap's own rate
  Graph,     // fold into the graph; print it as the page's snapshot
};

struct Options {
  Mode mode = Mode::Pipeline;
  std::string file;
  bool readNames = true;              // pipeline only
  server::json::Additions additions;  // graph only: the members asked for beside the plain form
};

// Nothing when the arguments are not one of the six forms.
std::optional<Options> parseOptions(std::span<const char* const> arguments);

inline constexpr const char* kUsage =
    "usage: hostloom-replay [--records | --floor | --graph [--with=LIST] | --no-names] FILE\n"
    "  FILE             fold the capture into the graph, read host names, print a summary\n"
    "  --no-names FILE  the same without reading host names\n"
    "  --records FILE   print one tab-separated line per record\n"
    "  --floor FILE     only read the frames and print the same summary\n"
    "  --graph FILE     fold the capture and print the graph as GET /graph answers it\n"
    "  --graph --with=LIST FILE\n"
    "                   the same with the members LIST names (bytes), as\n"
    "                   GET /graph?with=LIST answers it\n";

}  // namespace hostloom::replay
