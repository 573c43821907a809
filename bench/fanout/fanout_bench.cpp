// One delta, encoded once, broadcast by the hub to 100 connected pages over
// loopback: the time from the encode to the last page's read, and the heap
// bytes the fan-out allocates per page (a copy of the message per page
// would show up here as at least the message's size).
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/allocation_counter.hpp"
#include "common/log.hpp"
#include "graph/graph.hpp"
#include "graph/text_forms.hpp"
#include "server/bound_socket.hpp"
#include "server/connection_acceptor.hpp"
#include "server/json/message_writer.hpp"
#include "server/server_state.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace hostloom;
using hostloom::bench::allocatedBytes;

constexpr int kPages = 100;

// The pages: each reads for ever and counts what arrives.
class Pages {
 public:
  explicit Pages(unsigned short port) {
    for (int i = 0; i < kPages; ++i) {
      auto& page = pages_.emplace_back(std::make_unique<Page>(context_));
      page->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
      page->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    }
    for (auto& page : pages_) read(*page);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~Pages() {
    context_.stop();
    thread_.join();
  }

  // Waits for `messages` more arrivals than have come so far.
  void expectMore(long messages) {
    std::lock_guard lock(mutex_);
    target_ = received_ + messages;
  }
  // True once the page has read a message: only then is it surely in the
  // hub's set, since joining is asynchronous.
  bool allPagesReading() {
    std::lock_guard lock(mutex_);
    return reading_ == static_cast<long>(pages_.size());
  }
  // Waits until no message has arrived for `quiet`, so stragglers of the
  // warm-up cannot count towards a measured broadcast.
  void settle(std::chrono::milliseconds quiet) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const long seen = received_;
      arrived_.wait_for(lock, quiet);
      if (received_ == seen) return;
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return received_ >= target_; });
  }

 private:
  struct Page {
    explicit Page(net::io_context& context) : ws(context) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    long received = 0;
  };

  void read(Page& page) {
    page.ws.async_read(page.buffer, [this, &page](beast::error_code ec, std::size_t) {
      if (ec) return;
      page.buffer.clear();
      {
        std::lock_guard lock(mutex_);
        ++received_;
        if (page.received++ == 0) ++reading_;
      }
      arrived_.notify_one();
      read(page);
    });
  }

  net::io_context context_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  long received_ = 0;
  long target_ = 0;
  long reading_ = 0;
};

graph::GraphDelta sampleDelta() {
  graph::GraphDelta delta;
  for (int i = 0; i < 20; ++i) {
    const auto address = "198.51.100." + std::to_string(i);
    delta.AddNodes.push_back(
        graph::Node{graph::nodeId(i + 2, address), address, "00:00:5e:00:53:01"});
    delta.UpdateEdges.push_back(graph::Edge{graph::nodeId(1, "192.0.2.10"),
                                            graph::nodeId(i + 2, address),
                                            graph::edgeLabel("TCP", 443, i + 1),
                                            {},
                                            "TCP",
                                            443,
                                            i + 1});
  }
  return delta;
}

void BM_DeltaToHundredPages(benchmark::State& state) {
  log::redirect(-1);  // connection lines are not part of the measure
  graph::Graph graph;
  // The context outlives the shared state: sessions still held by the hub
  // close their sockets through it.
  net::io_context io;
  auto work = net::make_work_guard(io);
  server::ServerState shared(
      graph,
      server::InterfaceSelector{
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"eth0"}; },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      std::make_shared<const std::string>("page"), std::chrono::seconds(5));
  shared.hub = std::make_shared<server::websocket::Hub>(io.get_executor(), shared.cache,
                                                        shared.writeLimits.pageBacklogFloor);
  auto listener = server::BoundSocket::open();
  if (!listener) {
    state.SkipWithError(("cannot listen: " + listener.error()).c_str());
    return;
  }
  const auto port = listener->port();
  auto acceptor = std::make_shared<server::ConnectionAcceptor>(io, listener->release(), false,
                                                               shared, [](std::string) {});
  acceptor->start();
  std::vector<std::thread> ioThreads;
  for (int i = 0; i < 2; ++i) ioThreads.emplace_back([&] { io.run(); });

  Pages pages(port);
  const graph::GraphDelta delta = sampleDelta();
  std::string buffer;
  std::size_t messageBytes = 0;
  std::size_t fanOutBytes = 0;
  // Joining the hub is asynchronous: warm up until every page reads.
  while (!pages.allPagesReading()) {
    shared.hub->broadcast(std::make_shared<const std::string>("warm-up\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pages.settle(std::chrono::milliseconds(100));
  for (auto _ : state) {
    buffer.clear();
    server::json::writeDelta(buffer, delta);
    auto message = std::make_shared<const std::string>(buffer);
    messageBytes = message->size();
    pages.expectMore(kPages);
    const auto before = allocatedBytes();
    shared.hub->broadcast(std::move(message));
    pages.wait();
    fanOutBytes += allocatedBytes() - before;
  }
  state.counters["message_bytes"] = static_cast<double>(messageBytes);
  // Everything allocated from the hand-off to the last read (posted handlers,
  // the pages' own read buffers), per page and message.
  state.counters["alloc_bytes_per_page"] =
      static_cast<double>(fanOutBytes) / static_cast<double>(state.iterations() * kPages);

  acceptor->stop();
  io.stop();
  for (auto& thread : ioThreads) thread.join();
}

BENCHMARK(BM_DeltaToHundredPages)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
