// Floods a local user can send at the server from the server's own uid,
// all on loopback and in one process: quiet WebSocket pages that never
// speak, one-byte requests that never end (each renewed every 10 s, as the
// header deadline would end it), and both at once. Under each, 60 control
// requests (POST /set-interface, one every 50 ms on a fresh connection) are
// timed to their answer. Reported per attack: answered of 60, median and
// p99 latency of the answered, and the process's RSS.
//
//   cmake --preset bench && cmake --build --preset bench --target owner_floods
//   build/bench/bench/abuse/owner_floods [pages] [requests]
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "graph/graph.hpp"
#include "server/bound_socket.hpp"
#include "server/server.hpp"

namespace {

using namespace hostloom;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kControlRequests = 60;
constexpr auto kRenewEvery = 10s;

std::size_t rssMegabytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) >> 20;
}

class Client {
 public:
  explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& bytes) {
    if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Whether a status line starting "HTTP/1.1 200" came before the deadline.
  bool answeredOk(Clock::time_point deadline) {
    std::string got;
    while (fd_ >= 0 && got.size() < 12) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.starts_with("HTTP/1.1 200");
  }

 private:
  int fd_;
};

struct Attack {
  const char* name;
  std::size_t pages;
  std::size_t endless;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void run(const Attack& attack, unsigned short port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<std::unique_ptr<Client>> pages;
  for (std::size_t i = 0; i < attack.pages; ++i) {
    pages.push_back(std::make_unique<Client>(port));
    pages.back()->send("GET /ws HTTP/1.1\r\nHost: " + host +
                       "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                       "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  }
  struct Endless {
    std::unique_ptr<Client> client;
    Clock::time_point opened;
  };
  std::vector<Endless> endless(attack.endless);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < endless.size(); ++i) {
    endless[i] = {std::make_unique<Client>(port), start - kRenewEvery * i / endless.size()};
    endless[i].client->send("G");
  }
  std::this_thread::sleep_for(1500ms);
  const std::string body = R"({"interface":"eth0"})";
  const std::string control = "POST /set-interface HTTP/1.1\r\nHost: " + host +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  int answered = 0;
  std::vector<double> millis;
  for (int i = 0; i < kControlRequests; ++i) {
    const auto now = Clock::now();
    for (Endless& e : endless) {
      if (now - e.opened < kRenewEvery) continue;
      e = {std::make_unique<Client>(port), now};
      e.client->send("G");
    }
    const auto asked = Clock::now();
    Client client(port);
    client.send(control);
    if (client.answeredOk(asked + 2s)) {
      ++answered;
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    std::this_thread::sleep_until(asked + 50ms);
  }
  std::printf("  %-36s %2d/%d answered   median %7.2f ms   p99 %7.2f ms   RSS %4zu MB\n",
              attack.name, answered, kControlRequests, percentile(millis, 0.5),
              percentile(millis, 0.99), rssMegabytes());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::stoul(argv[1]) : 600;
  const std::size_t requests = argc > 2 ? std::stoul(argv[2]) : 600;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  log::redirect(-1);
  graph::Graph graph;
  auto server = server::NewServer(
      graph,
      server::InterfaceSelector{
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"eth0"}; },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      server::WebFS{"<!doctype html><title>Hostloom</title>\n"});
  auto listener = server::BoundSocket::open();
  if (!listener) return 1;
  const auto port = listener->port();
  std::thread serving(
      [&, socket = std::move(*listener)]() mutable { (void)server->Start(std::move(socket)); });
  std::this_thread::sleep_for(200ms);
  std::printf("control requests under floods from the server's own uid (budget %zu)\n",
              server::kDefaultConnectionLimit);
  for (const Attack& attack : {Attack{"no attack", 0, 0}, Attack{"quiet pages", pages, 0},
                               Attack{"endless one-byte requests", 0, requests},
                               Attack{"both", pages, requests}}) {
    run(attack, port);
    std::this_thread::sleep_for(500ms);
  }
  server->Stop();
  serving.join();
  return 0;
}
