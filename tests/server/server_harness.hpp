#pragma once
// An in-process server on 127.0.0.1 port 0 with a graph, a capture-loop
// stand-in and a captured log, plus a small HTTP client with deadlines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graph/graph.hpp"
#include "log_capture.hpp"
#include "names/name_table.hpp"
#include "server/server.hpp"
#include "wait_until.hpp"

namespace hostloom::testing {

using namespace std::chrono_literals;

// Stands in for the capture side: records each request and replies at once
// with the outcome set for it (done unless told otherwise), or holds every
// caller until released.
class FakeCaptureLoop {
 public:
  void take(CaptureRequest request, const CaptureReply& reply);
  // The outcome of a switch to `name`, or of a change to the filter `text`.
  void setOutcome(const InterfaceSwitch& request, CaptureOutcome outcome);
  void setOutcome(const FilterChange& request, CaptureOutcome outcome);
  void hold();
  void release();
  bool waitForCallers(std::size_t n, std::chrono::milliseconds limit = 5000ms);
  // The interfaces switched to, in order.
  std::vector<std::string> taken() const;
  std::size_t callers() const;
  // What a switch last opened; none before the first, or after a failed open.
  std::optional<std::string> captured() const;

  // Each filter text is in force once its change is done; a refused or
  // failed one keeps the filter in force.
  std::string filterInForce() const;

  // The counters /stats answers from now on.
  void setStats(CaptureStats stats);
  CaptureStats stats() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::size_t callers_ = 0;
  std::vector<std::string> taken_;
  std::optional<std::string> captured_;
  std::map<std::string, CaptureOutcome> switchOutcomes_;
  std::map<std::string, CaptureOutcome> filterOutcomes_;
  std::string filterInForce_;
  CaptureStats stats_;
};

inline constexpr std::string_view kTestPage = "<!doctype html><title>Hostloom</title>\n";

struct HarnessOptions {
  server::ServerPeriods periods{};
  server::ServerConnections connections{};
  // What /interfaces lists; read anew on every request.
  std::vector<std::string> interfaces{"Example Ethernet Adapter", "Example & Wireless"};
  // Whether the capture side takes filters at all.
  bool filters = true;
  // Whether the capture side shows its counters.
  bool stats = true;
  // The chart library the server serves besides the page; none by default.
  std::optional<server::WebFile> chartLibrary = std::nullopt;
};

class RunningServer {
 public:
  explicit RunningServer(HarnessOptions options = {});
  ~RunningServer();

  graph::Graph& graph() { return graph_; }
  server::Server& server() { return *server_; }
  FakeCaptureLoop& captureLoop() { return captureLoop_; }
  // What the capture side learned of host names; empty until a test learns one.
  names::NameTable& names() { return names_; }
  // Replaces what /interfaces lists from now on; a failure text makes the
  // listing fail.
  void setInterfaces(Result<std::vector<std::string>> interfaces);
  unsigned short port() const { return port_; }
  // "127.0.0.1:port", the Host a browser sends.
  std::string host() const;

 private:
  graph::Graph graph_;
  names::NameTable names_;
  FakeCaptureLoop captureLoop_;
  mutable std::mutex interfacesMutex_;
  Result<std::vector<std::string>> interfaces_;
  std::unique_ptr<server::Server> server_;
  unsigned short port_ = 0;
  std::thread serving_;
};

// Adds one packet from `src` to `dst` on UDP `port`.
void addPacket(graph::Graph& graph, const std::string& src, const std::string& dst,
               std::uint16_t port = 53);

// Adds conversations number `first` to `first + count - 1`, each between
// hosts of its own; each adds about 150 bytes to the snapshot.
void addConversations(graph::Graph& graph, std::size_t first, std::size_t count);

// Waits for a cached snapshot other than `previous` (none before the first).
server::Snapshot nextSnapshot(server::Server& server, const server::Snapshot& previous,
                              std::chrono::milliseconds limit = 20s);

struct HttpReply {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  bool closed = false;                              // the server closed the connection after it

  std::optional<std::string> header(const std::string& lowerName) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::string body;
  bool withHost = true;
  int version = 11;
};

// One keep-alive connection to the server.
class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port);
  ~HttpConnection();
  HttpReply send(const HttpRequest& request, std::chrono::milliseconds limit = 5000ms);
  // Writes raw bytes and reads one answer, if any comes.
  HttpReply sendRaw(const std::string& bytes, bool headResponse = false,
                    std::chrono::milliseconds limit = 5000ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
  unsigned short port_;
};

HttpReply fetch(unsigned short port, const HttpRequest& request);

}  // namespace hostloom::testing
