#include "app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/browser_opener.hpp"
#include "app/capture_file_source.hpp"
#include "app/collector_source.hpp"
#include "app/embed.hpp"
#include "app/graph_feed.hpp"
#include "app/history_feed.hpp"
#include "app/interface_switch.hpp"
#include "app/log_file.hpp"
#include "app/platform.hpp"
#include "app/privileges.hpp"
#include "app/running_instance.hpp"
#include "capture/capture_filter.hpp"
#include "capture/capture_loop.hpp"
#include "capture/capture_request_chan.hpp"
#include "capture/interface_names.hpp"
#include "capture/packet_batcher.hpp"
#include "capture/packet_info_chan.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "flows/flow_collector.hpp"
#include "flows/flow_exporter.hpp"
#include "graph/graph.hpp"
#include "names/mac_vendors.hpp"
#include "names/name_table.hpp"
#include "server/bound_socket.hpp"
#include "server/peer_owner.hpp"
#include "server/server.hpp"

namespace hostloom::app {
namespace {

// Every start-up step that can fail ends the process the same way: one
// fatal entry, "what: reason".
void orEnd(const Result<void>& result, std::string_view what) {
  if (!result) fatalf("{}: {}", what, result.error());
}

template <typename T>
T orEnd(Result<T> result, std::string_view what) {
  if (!result) fatalf("{}: {}", what, result.error());
  return std::move(*result);
}

std::vector<std::string> listInterfaces() {
  std::vector<std::string> names =
      orEnd(capture::getInterfaceNames(), "Failed to get network interfaces");
  if (names.empty()) fatalln("No network interfaces with addresses found.");
  return names;
}

// The page's own connections are not traffic to show.
capture::CaptureFilter ownTrafficLeftOut(const server::BoundSocket& listener) {
  return capture::CaptureFilter{{}, capture::OwnEndpoint{listener.host(), listener.port()}};
}

// Descriptors the process needs besides its connections: standard streams,
// log file, listener, capture handles, the I/O contexts' own, a started
// browser's pipes, and connections being closed for newer ones.
constexpr std::uint64_t kDescriptorReserve = 64;
constexpr std::size_t kFewestConnections = 8;

// As many connections as the descriptor limit leaves room for, up to the
// server's own limit; past it, new connections displace idle ones rather
// than fail to be accepted.
server::ServerConnections connectionBudget(std::optional<std::uint64_t> descriptorLimit) {
  server::ServerConnections connections;
  if (!descriptorLimit) return connections;
  const std::uint64_t room =
      *descriptorLimit > kDescriptorReserve ? *descriptorLimit - kDescriptorReserve : 0;
  connections.limit = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(room, kFewestConnections, connections.limit));
  return connections;
}

// The group named by --allow-group, looked up once at start.
std::optional<std::uint32_t> allowedGroup(const CommandLine& line) {
  if (!line.allowedGroup) return std::nullopt;
  const std::optional<std::uint32_t> group = server::groupNamed(*line.allowedGroup);
  if (!group) fatalf("Unknown group for --allow-group: {}", *line.allowedGroup);
  return group;
}

// Before any thread starts: capabilities are per thread, and every later
// thread inherits the reduced ones.
void giveUpStartupRights() {
  orEnd(platform::keepOnlyCaptureRights(), "Failed to drop privileges");
}

// The line that tells where the page is survives a full disk: it is
// written again, behind the notice of what was lost, once there is room,
// which is looked for every few seconds.
void announceServer(const std::string& url) {
  log::writeLasting(fmt::format("--- Server starting on {} ---", url));
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      log::retryLosses();
    }
  }).detach();
}

// A capture file is read, never captured: nothing is kept.
void giveUpEveryRight() {
  orEnd(platform::keepNoRights(), "Failed to drop privileges");
}

// --collect: bound before the rights are given up, so a port below 1024 may
// be asked for; started once the server is made. Each datagram's flows are
// folded as one batch on the collector's own thread, beside the batcher's.
std::unique_ptr<flows::FlowCollector> openCollector(const CommandLine& line,
                                                    std::unique_ptr<graph::Graph>& g,
                                                    const RecordTap& tap) {
  if (line.collector.listen.empty()) return nullptr;
  flows::CollectorSink sink{[&g, &tap](std::span<const PacketInfo> batch) {
    g->ProcessPacketBatch(batch);
    if (tap) tap(batch);
  }};
  return orEnd(flows::FlowCollector::open(line.collector, std::move(sink)),
               "Failed to listen for flows");
}

// --export-ipfix: the collector's name is resolved at start, so a wrong one
// ends the program before anything is served.
std::unique_ptr<flows::FlowExporter> openExporter(const CommandLine& line) {
  if (!line.exporter.to) return nullptr;
  return orEnd(flows::FlowExporter::open(line.exporter), "Failed to export IPFIX");
}

RecordTap exportTap(flows::FlowExporter* exporter) {
  if (exporter == nullptr) return {};
  return [exporter](std::span<const PacketInfo> batch) { exporter->add(batch); };
}

// What is still pending goes out before the program ends.
void flushExport(flows::FlowExporter* exporter) {
  if (exporter != nullptr) exporter->flushAll();
}

// Tasks started here are never stopped and the objects they use live on this
// frame, so the process must end without unwinding it.
[[noreturn]] void endProcess(int status) {
  std::_Exit(status);
}

// The last step of both ways to run: serves until the listener fails or a
// stop is asked for; `onStop` runs first on a stop.
[[noreturn]] void serveUntilStopped(server::Server& s, server::BoundSocket listener,
                                    const std::function<void()>& onStop,
                                    const std::function<void()>& beforeLastLine) {
  // Set before Stop, so Start returning for it is known to be no failure.
  std::atomic<bool> stopRequested{false};
  platform::onStopRequest([&stopRequested, &s, onStop] {
    stopRequested = true;
    s.Stop();
    onStop();
  });
  // The page's Quit ends the program the same way.
  s.onQuitRequest([] { platform::requestStop(); });
  // Read once; a machine without ieee-data simply shows no vendors.
  static const names::MacVendors vendors =
      names::MacVendors::fromDirectory(names::kIeeeDataDirectory);
  s.useVendors(vendors);
  const Result<void> served = s.Start(std::move(listener));
  if (stopRequested) {
    beforeLastLine();
    logln("--- Shutting down ---");
    endProcess(EXIT_SUCCESS);
  }
  if (!served) fatalln(served.error());
  endProcess(EXIT_SUCCESS);
}

// Without capture rights the log says once, at start, how to get them, and
// every failed open the page reports says it again beside libpcap's reason.
server::InterfaceSelector withRightsHint(server::InterfaceSelector selector) {
  std::optional<std::string> hint = platform::captureRightsHint();
  if (!hint) return selector;
  logf("Warning: {}", *hint);
  selector.request = [request = std::move(selector.request), hint = std::move(*hint)](
                         CaptureRequest asked, CaptureReply reply) {
    request(std::move(asked), [hint, reply = std::move(reply)](CaptureOutcome outcome) {
      if (outcome.kind == CaptureOutcome::Kind::Failed) outcome.reason += "\n" + hint;
      reply(outcome);
    });
  };
  return selector;
}

// The page's address: in the log, in the runtime file a later --reuse start
// reads, and in the browser unless asked not to.
void announce(const CommandLine& line, RunningInstance* instance, const std::string& url) {
  announceServer(url);
  if (instance) {
    if (const Result<void> published = instance->publish(url); !published) {
      logf("Warning: could not note the page for --reuse: {}", published.error());
    }
  }
  if (line.openBrowser) startBrowserOpener(url);
}

// --reuse: when this user already runs a Hostloom, its page opens and this
// process ends before it opens anything of its own, even the log. Otherwise
// the lock it takes marks this one as the running one. Why reuse is not
// possible, if it is not, is told once the log is open.
std::optional<RunningInstance> claimOrOpenRunning(std::string& unavailable) {
  Result<std::filesystem::path> path = runningInstancePath();
  if (!path) {
    unavailable = path.error();
    return std::nullopt;
  }
  auto claimed = RunningInstance::claim(*path);
  if (!claimed) {
    unavailable = claimed.error();
    return std::nullopt;
  }
  if (auto* mine = std::get_if<RunningInstance>(&*claimed)) return std::move(*mine);
  const auto& running = std::get<RunningInstance::Elsewhere>(*claimed);
  if (const Result<void> opened = platform::openInDefaultBrowser(running.url); !opened) {
    std::fprintf(stderr,
                 "hostloom: could not open %s, the page of the Hostloom running as pid %ld: %s\n",
                 running.url.c_str(), running.pid, opened.error().c_str());
    endProcess(EXIT_FAILURE);
  }
  endProcess(EXIT_SUCCESS);
}

// Before the log file: like a mistaken command line, a file that cannot be
// read is told on the console, and nothing starts.
std::unique_ptr<CaptureFileSource> openCaptureFile(const CommandLine& line) {
  if (!line.captureFile) return nullptr;
  Result<std::unique_ptr<CaptureFileSource>> opened =
      CaptureFileSource::open(*line.captureFile, line.paced);
  if (!opened) {
    std::fprintf(stderr, "hostloom: cannot read capture file %s\n", opened.error().c_str());
    endProcess(EXIT_FAILURE);
  }
  return std::move(*opened);
}

// A capture file instead of live capture: no devices are listed or opened.
// Read at full speed, the whole file is in the graph before the page is
// served, so the page opens on the file's graph as a viewer opens a document;
// paced, pages watch it fill. Either way serving goes on after the file's end.
[[noreturn]] void runFromFile(const CommandLine& line, CaptureFileSource& file,
                              const server::ServerConnections& connections,
                              RunningInstance* instance) {
  server::BoundSocket listener =
      orEnd(server::BoundSocket::open(line.port), "Failed to listen on a port");
  std::unique_ptr<graph::Graph> g;
  const std::unique_ptr<flows::FlowExporter> exporter = openExporter(line);
  HistoryFeed historyFeed(g, graph::historySettingsWithin(line.historyMegabytes << 20));
  const RecordTap tap = historyFeed.tap(exportTap(exporter.get()));
  const std::unique_ptr<flows::FlowCollector> collector = openCollector(line, g, tap);
  giveUpEveryRight();
  g = graph::NewGraph(line.limits);
  if (exporter) exporter->start();
  // Names come from the file as they come from the wire.
  names::NameTable nameTable;
  if (!file.paced()) {
    file.readInto(*g, &nameTable, tap, historyFeed.fileSeconds());
    // Pages start from the snapshot; the changes that built it are no news.
    (void)g->GetAndClearDeltas();
  }
  const server::WebFS webAssets = orEnd(GetWebFS(), "PANIC: Could not load embedded web assets");
  // Read whole, the graph is what pages will see: its snapshot is made now,
  // so no page meets an empty cache. Paced, a page that joins early waits
  // for the first refresh, then gets every delta.
  server::ServerPeriods periods;
  periods.refreshAtStart = !file.paced();
  const std::unique_ptr<server::Server> s =
      server::NewServer(*g, withCollector(file.selector(), collector.get()), webAssets, periods,
                        connections, &nameTable, {&historyFeed.history(), false});
  if (collector) collector->start();
  announce(line, instance, fmt::format("http://{}", listener.address()));
  if (file.paced()) {
    std::thread([&file, &graph = *g, &nameTable, &tap, &historyFeed] {
      file.readInto(graph, &nameTable, tap, historyFeed.fileSeconds());
    }).detach();
  }
  serveUntilStopped(
      *s, std::move(listener), [] {}, [&exporter] { flushExport(exporter.get()); });
}

// Live capture, the program's way without arguments.
[[noreturn]] void runLive(const CommandLine& line, const server::ServerConnections& connections,
                          RunningInstance* instance) {
  const std::vector<std::string> interfaceNames = listInterfaces();
  server::BoundSocket listener =
      orEnd(server::BoundSocket::open(line.port), "Failed to listen on a port");
  std::unique_ptr<graph::Graph> g;
  const std::unique_ptr<flows::FlowExporter> exporter = openExporter(line);
  HistoryFeed historyFeed(g, graph::historySettingsWithin(line.historyMegabytes << 20));
  const RecordTap tap = historyFeed.tap(exportTap(exporter.get()));
  const std::unique_ptr<flows::FlowCollector> collector = openCollector(line, g, tap);
  giveUpStartupRights();
  g = graph::NewGraph(line.limits);
  if (exporter) exporter->start();
  capture::CaptureRequestChan requestChan;
  capture::PacketInfoChan packetInfoChan;
  capture::CaptureCounters counters;
  std::thread([&packetInfoChan, &graph = *g, &tap] {
    runPacketBatcher(packetInfoChan, graph, tap);
  }).detach();
  const server::WebFS webAssets = orEnd(GetWebFS(), "PANIC: Could not load embedded web assets");
  // Filled by the name reading thread, read by the server.
  names::NameTable nameTable;
  const std::unique_ptr<server::Server> s = server::NewServer(
      *g,
      withCollector(withRightsHint(captureInterfaceSelector(requestChan, counters)),
                    collector.get()),
      webAssets, {}, connections, &nameTable, {&historyFeed.history(), true});
  if (collector) collector->start();
  announce(line, instance, fmt::format("http://{}", listener.address()));
  std::promise<void> captureEnded;
  std::future<void> captureEnd = captureEnded.get_future();
  std::thread([&requestChan, &packetInfoChan, &captureEnded,
               settings = capture::CaptureSettings{.initialDevice = interfaceNames.front(),
                                                   .filter = ownTrafficLeftOut(listener),
                                                   .names = &nameTable,
                                                   .counters = &counters}] {
    capture::startPacketCapture(requestChan, packetInfoChan, settings);
    captureEnded.set_value();
  }).detach();
  serveUntilStopped(
      *s, std::move(listener),
      [&requestChan] { requestChan.close(); },  // the capture loop closes its device and ends
      // The capture loop logs its own end; the shutting-down line comes last.
      [&captureEnd, &exporter] {
        captureEnd.wait_for(std::chrono::seconds(2));
        flushExport(exporter.get());
      });
}

}  // namespace

void runHostloom(const CommandLine& line) {
  platform::holdStopRequests();  // before any thread starts, so all inherit it
  std::string reuseUnavailable;
  std::optional<RunningInstance> instance;
  if (line.reuse) instance = claimOrOpenRunning(reuseUnavailable);
  const std::unique_ptr<CaptureFileSource> file = openCaptureFile(line);
  std::optional<std::filesystem::path> logDirectory;
  if (line.logDirectory) logDirectory = *line.logDirectory;
  orEnd(findLogFile(logDirectory), "error opening file");
  if (!reuseUnavailable.empty()) {
    logf("Warning: --reuse: {}; starting without it", reuseUnavailable);
  }
  server::ServerConnections connections = connectionBudget(platform::raiseDescriptorLimit());
  connections.allowedGroup = allowedGroup(line);
  RunningInstance* const running = instance ? &*instance : nullptr;
  if (file) runFromFile(line, *file, connections, running);
  runLive(line, connections, running);
}

}  // namespace hostloom::app
