// Stalled readers against a large, changing graph, all on loopback and in
// one process: the server runs with its default periods and limits while a
// feeder keeps every refresh producing a new snapshot version. Once the
// idle RSS is known, one stalled client opens per new version: a /graph
// download for each, a WebSocket page for every other one, each with the
// smallest receive buffer and never read. Reported: idle and peak RSS, the
// latency of GET /interfaces during the attack, and how many stalled
// clients the server ended.
//
//   cmake --preset bench && cmake --build --preset bench --target abuse_soak
//   build/bench/bench/abuse/abuse_soak [edges] [downloads] [pages]
//
// bench/abuse/run_abuse_soak.sh runs two builds of it interleaved.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/bound_socket.hpp"
#include "server/server.hpp"

namespace {

using namespace hostloom;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPage = "<!doctype html><title>Hostloom</title>\n";
constexpr std::size_t kEdgesPerHost = 10;
constexpr auto kIdleWindow = 5s;
constexpr auto kAttackLimit = 240s;  // the whole attack, whatever the refresh pace
constexpr auto kHoldAfterLast = 5s;

std::size_t rssBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string hostAddress(std::size_t host) {
  return "10." + std::to_string(host >> 16 & 0xFF) + "." + std::to_string(host >> 8 & 0xFF) + "." +
         std::to_string(host & 0xFF);
}

PacketInfo edgeRecord(std::size_t edge, std::size_t hosts) {
  const std::size_t source = edge % hosts;
  const std::size_t target = (source + 1 + (edge / hosts) * 7919) % hosts;
  return testing::PacketRecord(hostAddress(source), hostAddress(target),
                               edge % 3 == 0 ? "UDP" : "TCP", 443);
}

void fill(graph::Graph& graph, std::size_t edges) {
  const std::size_t hosts = std::max<std::size_t>(edges / kEdgesPerHost, 2);
  std::vector<PacketInfo> batch;
  for (std::size_t edge = 0; edge < edges; ++edge) {
    batch.push_back(edgeRecord(edge, hosts));
    if (batch.size() == 100) {
      graph.ProcessPacketBatch(batch);
      batch.clear();
    }
  }
  graph.ProcessPacketBatch(batch);
}

// A loopback TCP client with the smallest receive buffer; closed on scope exit.
class Client {
 public:
  explicit Client(unsigned short port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int smallest = 1;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::perror("connect");
      std::exit(1);
    }
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  bool endedByServer() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
  }
  // Reads until the peer closes or the answer is complete (Content-Length).
  bool readAnswer(std::chrono::milliseconds limit) {
    std::string got;
    char chunk[4096];
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const auto n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      got.append(chunk, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      const auto length = got.find("Content-Length: ");
      if (end == std::string::npos || length == std::string::npos) continue;
      const auto body = std::stoul(got.substr(length + 16));
      if (got.size() >= end + 4 + body) return true;
    }
    return false;
  }

 private:
  int fd_;
};

std::string request(const std::string& target, unsigned short port, const std::string& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
         "\r\n";
}

std::string webSocketHeaders() {
  return "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
}

// Peak RSS over a window, sampled every 20 ms on a thread of its own.
class RssWatch {
 public:
  RssWatch() : thread_([this] { run(); }) {}
  ~RssWatch() {
    stop_ = true;
    thread_.join();
  }
  std::size_t takePeak() { return peak_.exchange(rssBytes()); }

 private:
  void run() {
    while (!stop_) {
      const auto now = rssBytes();
      auto seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// GET /interfaces every 100 ms on a fresh connection, timed to its answer.
class ControlProbe {
 public:
  explicit ControlProbe(unsigned short port) : port_(port), thread_([this] { run(); }) {}
  ~ControlProbe() {
    stop_ = true;
    thread_.join();
  }
  std::vector<double> takeMillis() {
    std::lock_guard lock(mutex_);
    return std::exchange(millis_, {});
  }

 private:
  void run() {
    while (!stop_) {
      const auto start = Clock::now();
      bool answered = false;
      {
        Client client(port_);
        client.send(request("/interfaces", port_, "Connection: close\r\n"));
        answered = client.readAnswer(30s);
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      {
        std::lock_guard lock(mutex_);
        millis_.push_back(answered ? ms : 30'000.0);
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  unsigned short port_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> millis_;
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::shared_ptr<const std::string> nextVersion(server::Server& server,
                                               const std::shared_ptr<const std::string>& seen) {
  for (;;) {
    auto current = server.cachedSnapshot();
    if (current && current != seen) return current;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t edges = argc > 1 ? std::stoul(argv[1]) : 600'000;
  const std::size_t downloads = argc > 2 ? std::stoul(argv[2]) : 40;
  const std::size_t pages = argc > 3 ? std::stoul(argv[3]) : 20;
  log::redirect(-1);

  graph::Graph graph;
  fill(graph, edges);
  auto server = server::NewServer(
      graph,
      server::InterfaceSelector{
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"eth0"}; },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      server::WebFS{kPage});
  auto listener = server::BoundSocket::open();
  if (!listener) {
    std::fprintf(stderr, "cannot listen: %s\n", listener.error().c_str());
    return 1;
  }
  const auto port = listener->port();
  std::thread serving(
      [&, socket = std::move(*listener)]() mutable { (void)server->Start(std::move(socket)); });

  // A few packets on known conversations every 10 ms: every refresh makes a
  // new version, every delta is small.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const std::size_t hosts = std::max<std::size_t>(edges / kEdgesPerHost, 2);
    std::vector<PacketInfo> batch;
    for (std::size_t round = 0; feeding; ++round) {
      batch.clear();
      for (std::size_t i = 0; i < 100; ++i)
        batch.push_back(edgeRecord((round * 100 + i) % edges, hosts));
      graph.ProcessPacketBatch(batch);
      std::this_thread::sleep_for(10ms);
    }
  });

  auto version = nextVersion(*server, nullptr);
  for (int i = 0; i < 2; ++i) version = nextVersion(*server, version);
  const std::size_t snapshotBytes = version->size();
  RssWatch rss;
  ControlProbe probe(port);
  std::this_thread::sleep_for(kIdleWindow);
  const std::size_t idle = rss.takePeak();
  const auto idleMillis = probe.takeMillis();

  std::vector<std::unique_ptr<Client>> graphClients;
  std::vector<std::unique_ptr<Client>> pageClients;
  const auto attackEnd = Clock::now() + kAttackLimit;
  while (graphClients.size() < downloads || pageClients.size() < pages) {
    if (Clock::now() > attackEnd) break;
    version = nextVersion(*server, version);
    if (graphClients.size() < downloads) {
      auto& client = graphClients.emplace_back(std::make_unique<Client>(port));
      client->send(request("/graph", port, ""));
    }
    if (pageClients.size() < pages &&
        (graphClients.size() % 2 == 0 || graphClients.size() >= downloads)) {
      auto& client = pageClients.emplace_back(std::make_unique<Client>(port));
      client->send(request("/ws", port, webSocketHeaders()));
    }
  }
  std::this_thread::sleep_for(kHoldAfterLast);
  const std::size_t peak = rss.takePeak();
  const auto attackMillis = probe.takeMillis();
  const auto ended = [](const auto& clients) {
    return std::count_if(clients.begin(), clients.end(),
                         [](const auto& client) { return client->endedByServer(); });
  };

  std::printf(
      "edges=%zu snapshot_mb=%.1f downloads=%zu pages=%zu idle_rss_mb=%.0f peak_rss_mb=%.0f "
      "ratio=%.2f control_idle_p50_ms=%.1f control_p50_ms=%.1f control_p99_ms=%.1f "
      "control_max_ms=%.1f downloads_ended=%td pages_ended=%td\n",
      edges, static_cast<double>(snapshotBytes) / 1e6, graphClients.size(), pageClients.size(),
      static_cast<double>(idle) / 1e6, static_cast<double>(peak) / 1e6,
      static_cast<double>(peak) / static_cast<double>(idle), percentile(idleMillis, 0.5),
      percentile(attackMillis, 0.5), percentile(attackMillis, 0.99), percentile(attackMillis, 1.0),
      ended(graphClients), ended(pageClients));
  std::fflush(stdout);
  // The stalled clients and the server's threads are not unwound: a run ends
  // here, as the program itself does.
  std::_Exit(0);
}
