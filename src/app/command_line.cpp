#include "app/command_line.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "common/option_values.hpp"
#include "common/version.hpp"

namespace hostloom::app {
namespace {

// A limit below what one packet needs (two new nodes, one new edge) could
// never be kept.
Result<std::size_t> parseLimit(std::string_view value, std::size_t least) {
  Result<std::size_t> count = parseCount(value);
  if (!count) return count;
  // The bound itself is allowed: with a least of 2, 2 passes and 1 fails with "less than 2".
  if (*count < least) return failure("less than " + std::to_string(least));
  return count;
}

Result<void> setMaxEdges(CommandLine& line, std::string_view value) {
  // The field is written only after the check, so a refused value leaves the earlier limit in
  // place.
  const Result<std::size_t> count = parseLimit(value, graph::GraphLimits::kLeastEdges);
  if (!count) return failure(count.error());
  line.limits.maxEdges = *count;
  return {};
}

// A terabyte: far past any machine this runs on, and its bytes fit a size_t.
constexpr std::size_t kMostHistoryMegabytes = std::size_t{1} << 20;

Result<void> setHistoryMegabytes(CommandLine& line, std::string_view value) {
  const Result<std::size_t> megabytes = parseLimit(value, 4);
  if (!megabytes) return failure(megabytes.error());
  if (*megabytes > kMostHistoryMegabytes) {
    return failure("more than " + std::to_string(kMostHistoryMegabytes));
  }
  line.historyMegabytes = *megabytes;
  return {};
}

Result<void> setMaxNodes(CommandLine& line, std::string_view value) {
  const Result<std::size_t> count = parseLimit(value, graph::GraphLimits::kLeastNodes);
  if (!count) return failure(count.error());
  line.limits.maxNodes = *count;
  return {};
}

Result<void> setPaced(CommandLine& line, std::string_view /*value*/) {
  line.paced = true;
  return {};
}

Result<void> setNoBrowser(CommandLine& line, std::string_view /*value*/) {
  line.openBrowser = false;
  return {};
}

Result<void> setReuse(CommandLine& line, std::string_view /*value*/) {
  line.reuse = true;
  return {};
}

Result<void> setPort(CommandLine& line, std::string_view value) {
  constexpr std::size_t kHighestPort = 65535;
  const Result<std::size_t> port = parseCount(value);
  if (!port) return failure(port.error());
  if (*port == 0 || *port > kHighestPort) return failure("not a port from 1 to 65535");
  line.port = static_cast<unsigned short>(*port);
  return {};
}

Result<void> setLogDirectory(CommandLine& line, std::string_view value) {
  if (value.empty()) return failure("an empty name");
  line.logDirectory = std::string(value);
  return {};
}

Result<void> setCaptureFile(CommandLine& line, std::string_view value) {
  if (value.empty()) return failure("an empty name");
  line.captureFile = std::string(value);
  return {};
}

Result<void> setAllowedGroup(CommandLine& line, std::string_view value) {
  if (value.empty()) return failure("an empty group name");
  line.allowedGroup = std::string(value);
  return {};
}

Result<void> addCollect(CommandLine& line, std::string_view value) {
  Result<flows::UdpEndpointText> endpoint = flows::parseListenAddress(value);
  if (!endpoint) return failure(endpoint.error());
  line.collector.listen.push_back(std::move(*endpoint));
  return {};
}

Result<void> addCollectFrom(CommandLine& line, std::string_view value) {
  Result<flows::AddressRange> range = flows::AddressRange::parse(value);
  if (!range) return failure(range.error());
  line.collector.acceptFrom.push_back(*range);
  return {};
}

Result<void> setExportTo(CommandLine& line, std::string_view value) {
  Result<flows::UdpEndpointText> endpoint = flows::parseSendAddress(value);
  if (!endpoint) return failure(endpoint.error());
  line.exporter.to = std::move(*endpoint);
  return {};
}

Result<std::chrono::seconds> parseSeconds(std::string_view value) {
  const Result<std::size_t> count = parseCount(value);
  if (!count) return failure(count.error());
  if (*count == 0 || *count > 86400) return failure("not from 1 to 86400 seconds");
  return std::chrono::seconds(*count);
}

Result<void> setActiveTimeout(CommandLine& line, std::string_view value) {
  const Result<std::chrono::seconds> seconds = parseSeconds(value);
  if (!seconds) return failure(seconds.error());
  line.exporter.activeTimeout = *seconds;
  return {};
}

Result<void> setIdleTimeout(CommandLine& line, std::string_view value) {
  const Result<std::chrono::seconds> seconds = parseSeconds(value);
  if (!seconds) return failure(seconds.error());
  line.exporter.idleTimeout = *seconds;
  return {};
}

Result<void> setDomain(CommandLine& line, std::string_view value) {
  const Result<std::size_t> count = parseCount(value);
  if (!count) return failure(count.error());
  if (*count > 0xFFFFFFFFu) return failure("more than 4294967295");
  line.exporter.observationDomain = static_cast<std::uint32_t>(*count);
  return {};
}

constexpr std::array kOptions{
    Option<CommandLine>{"--help", "", "print this help and exit", askHelp<CommandLine>, true},
    Option<CommandLine>{"--version", "", "print the version and exit", askVersion<CommandLine>,
                        true},
    Option<CommandLine>{"--max-edges", "N",
                        "keep at most N edges, removing the least recently updated "
                        "(default 1000000)",
                        setMaxEdges},
    Option<CommandLine>{"--max-nodes", "N",
                        "keep at most N nodes, removing the least recently updated edges "
                        "(default 250000)",
                        setMaxNodes},
    Option<CommandLine>{"--history-mb", "N",
                        "keep the per-second history within N MB: an hour of capture totals, "
                        "ten minutes of the busiest hosts and conversations (default 64)",
                        setHistoryMegabytes},
    Option<CommandLine>{
        "--pace", "", "read FILE at the pace it was captured, not as fast as it decodes", setPaced},
    Option<CommandLine>{"--allow-group", "GROUP",
                        "serve the members of GROUP too, not only this user and root",
                        setAllowedGroup},
    Option<CommandLine>{"--collect", "[ADDR:]PORT",
                        "also show the flows NetFlow v5/v9 and IPFIX exporters send to this "
                        "UDP port (repeatable; a port alone listens on every address)",
                        addCollect},
    Option<CommandLine>{"--collect-from", "CIDR",
                        "accept flows only from exporters in this range (repeatable)",
                        addCollectFrom},
    Option<CommandLine>{"--export-ipfix", "HOST:PORT",
                        "send the graph's traffic as IPFIX flows to this collector", setExportTo},
    Option<CommandLine>{"--export-active-timeout", "S",
                        "export a flow still active every S seconds (default 60)",
                        setActiveTimeout},
    Option<CommandLine>{"--export-idle-timeout", "S",
                        "export a flow once idle for S seconds (default 15)", setIdleTimeout},
    Option<CommandLine>{"--export-domain", "N",
                        "the observation domain id of the export (default 0)", setDomain},
    Option<CommandLine>{"--port", "N", "serve the page on loopback port N (default: a free port)",
                        setPort},
    Option<CommandLine>{"--no-browser", "", "do not open the page in a browser", setNoBrowser},
    Option<CommandLine>{"--reuse", "",
                        "open the page of the Hostloom this user already runs, if any, "
                        "instead of starting another",
                        setReuse},
    Option<CommandLine>{"--log-dir", "DIR", "write the log file in DIR", setLogDirectory},
};

constexpr std::array kOperands{
    Operand<CommandLine>{"FILE",
                         "show this capture file (pcap or pcapng) instead of capturing live", false,
                         setCaptureFile},
};

// The defaults are typed by hand in the help texts above, so changing one without the other stops
// the build.
static_assert(graph::GraphLimits::kDefaultMaxEdges == 1'000'000 &&
                  graph::GraphLimits::kDefaultMaxNodes == 250'000,
              "the help lines name the defaults");

const OptionTable<CommandLine> kTable{
    "hostloom",
    "Captures packets on the first interface with an address, folds them into a graph of\n"
    "hosts and conversations, and shows it live in a page served on a loopback port.\n"
    "Given a FILE, shows that capture's graph instead: read whole before the page opens,\n"
    "or with --pace at the pace it was captured.",
    kOptions,
    kOperands,
};

}  // namespace

const OptionTable<CommandLine>& commandLineTable() {
  return kTable;
}

Result<CommandLine> parseCommandLine(std::span<const char* const> arguments) {
  Result<CommandLine> line = parseArguments(kTable, arguments);
  if (!line || line->action != CommandLine::Action::Run) return line;
  if (line->paced && !line->captureFile) return failure("option '--pace' needs a FILE");
  if (!line->collector.acceptFrom.empty() && line->collector.listen.empty()) {
    return failure("option '--collect-from' needs --collect");
  }
  if (!line->exporter.to && line->exporter != flows::ExportSettings{}) {
    return failure("the --export-* options need --export-ipfix");
  }
  return line;
}

std::string versionLine() {
  return "hostloom " + std::string(kVersion) + "\n";
}

std::optional<Answer> answerWithoutRunning(const Result<CommandLine>& line) {
  return hostloom::answerWithoutRunning(kTable, line, versionLine());
}

}  // namespace hostloom::app
