#include "server_harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <variant>

#include "address_values.hpp"
#include "common/log.hpp"

namespace hostloom::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

void FakeCaptureLoop::take(CaptureRequest request, const CaptureReply& reply) {
  std::unique_lock lock(mutex_);
  ++callers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !holding_; });
  CaptureOutcome outcome;
  if (auto* change = std::get_if<FilterChange>(&request)) {
    const auto set = filterOutcomes_.find(change->expression);
    if (set != filterOutcomes_.end()) outcome = set->second;
    if (outcome.kind == CaptureOutcome::Kind::Done) filterInForce_ = std::move(change->expression);
  } else {
    auto& chosen = std::get<InterfaceSwitch>(request);
    const auto set = switchOutcomes_.find(chosen.description);
    if (set != switchOutcomes_.end()) outcome = set->second;
    if (outcome.kind == CaptureOutcome::Kind::Done) captured_ = chosen.description;
    if (outcome.kind == CaptureOutcome::Kind::Failed) captured_.reset();
    taken_.push_back(std::move(chosen.description));
  }
  lock.unlock();
  reply(std::move(outcome));
}

void FakeCaptureLoop::setOutcome(const InterfaceSwitch& request, CaptureOutcome outcome) {
  std::lock_guard lock(mutex_);
  switchOutcomes_[request.description] = std::move(outcome);
}

void FakeCaptureLoop::setOutcome(const FilterChange& request, CaptureOutcome outcome) {
  std::lock_guard lock(mutex_);
  filterOutcomes_[request.expression] = std::move(outcome);
}

void FakeCaptureLoop::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeCaptureLoop::release() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

// The count never goes down, so `n` is a total since construction: after two finished selects,
// waiting for a third that is held needs n = 3. Returns false once the limit passes.
bool FakeCaptureLoop::waitForCallers(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return callers_ >= n; });
}

std::vector<std::string> FakeCaptureLoop::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::optional<std::string> FakeCaptureLoop::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

std::size_t FakeCaptureLoop::callers() const {
  std::lock_guard lock(mutex_);
  return callers_;
}

std::string FakeCaptureLoop::filterInForce() const {
  std::lock_guard lock(mutex_);
  return filterInForce_;
}

void FakeCaptureLoop::setStats(CaptureStats stats) {
  std::lock_guard lock(mutex_);
  stats_ = std::move(stats);
}

CaptureStats FakeCaptureLoop::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

namespace {

server::InterfaceSelector withFilters(server::InterfaceSelector selector, FakeCaptureLoop& loop,
                                      const HarnessOptions& options) {
  if (options.stats) selector.stats = [&loop] { return loop.stats(); };
  selector.captured = [&loop] { return loop.captured(); };
  if (options.filters) selector.filterInForce = [&loop] { return loop.filterInForce(); };
  return selector;
}

}  // namespace

RunningServer::RunningServer(HarnessOptions options)
    : interfaces_(std::move(options.interfaces)),
      server_(server::NewServer(
          graph_,
          withFilters(server::InterfaceSelector{
                          .list = [this]() -> Result<std::vector<std::string>> {
                            std::lock_guard lock(interfacesMutex_);
                            return interfaces_;
                          },
                          .request =
                              [this](CaptureRequest request, const CaptureReply& reply) {
                                captureLoop_.take(std::move(request), reply);
                              }},
                      captureLoop_, options),
          server::WebFS{kTestPage, options.chartLibrary}, options.periods, options.connections,
          &names_)) {
  auto listener = server::BoundSocket::open();
  if (!listener) throw std::runtime_error("cannot listen: " + listener.error());
  port_ = listener->port();
  serving_ = std::thread([this, listener = std::move(*listener)]() mutable {
    (void)server_->Start(std::move(listener));
  });
}

// The order matters: release() frees any select still held, which could otherwise block shutdown;
// Stop() makes Start() return; only after the join is the server destroyed, while the graph and
// capture loop still exist.
RunningServer::~RunningServer() {
  captureLoop_.release();
  server_->Stop();
  serving_.join();
  server_.reset();
}

void RunningServer::setInterfaces(Result<std::vector<std::string>> interfaces) {
  std::lock_guard lock(interfacesMutex_);
  interfaces_ = std::move(interfaces);
}

std::string RunningServer::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void addPacket(graph::Graph& graph, const std::string& src, const std::string& dst,
               std::uint16_t port) {
  PacketInfo packet;
  packet.SrcIP = testing::ip(src);
  packet.DstIP = testing::ip(dst);
  packet.Protocol = TransportProtocol::UDP;
  packet.DstPort = port;
  graph.ProcessPacketBatch(std::span<const PacketInfo>(&packet, 1));
}

void addConversations(graph::Graph& graph, std::size_t first, std::size_t count) {
  std::vector<PacketInfo> batch;
  batch.reserve(count);
  for (std::size_t i = first; i < first + count; ++i) {
    PacketInfo packet;
    packet.SrcIP =
        testing::ip("10.1." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    packet.DstIP = testing::ip("10.2.0." + std::to_string(i % 200));
    packet.Protocol = TransportProtocol::TCP;
    packet.DstPort = static_cast<std::uint16_t>(1000 + i / 65536);
    batch.push_back(std::move(packet));
  }
  graph.ProcessPacketBatch(batch);
}

server::Snapshot nextSnapshot(server::Server& server, const server::Snapshot& previous,
                              std::chrono::milliseconds limit) {
  server::Snapshot next;
  waitUntil(
      [&] {
        next = server.cachedSnapshot();
        return next && next != previous;
      },
      limit);
  return next != previous ? next : nullptr;
}

std::optional<std::string> HttpReply::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// `context` must be declared before `stream`, which is built on it. `buffer` lives as long as the
// connection because a read may take in bytes beyond the current reply.
struct HttpConnection::State {
  net::io_context context;
  beast::tcp_stream stream{context};
  beast::flat_buffer buffer;

  // Runs the queued operations; the stream's own deadline ends a stuck one.
  void runAll() {
    // A context that has run out of work stays stopped, and without restart() the next run() would
    // return at once.
    context.restart();
    context.run();
  }

  HttpReply readReply(bool headResponse, std::chrono::milliseconds limit) {
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a Content-Length but carries no body; unskipped, the parser
    // would wait for one until the deadline.
    parser.skip(headResponse);
    beast::error_code readError;
    stream.expires_after(limit);
    http::async_read(stream, buffer, parser,
                     [&](beast::error_code ec, std::size_t) { readError = ec; });
    runAll();
    // A timeout, a dropped connection and a malformed answer all end here, as status 0 with
    // `closed` set.
    if (readError) {
      reply.closed = true;
      return reply;
    }
    auto response = parser.release();
    reply.status = static_cast<int>(response.result_int());
    reply.body = std::move(response.body());
    for (const auto& field : response) {
      reply.headers.emplace(lower(field.name_string()), std::string(field.value()));
    }
    // Taken from the answer's version and Connection header, not from watching the socket.
    reply.closed = !response.keep_alive();
    return reply;
  }
};

HttpConnection::HttpConnection(unsigned short port)
    : state_(std::make_unique<State>()), port_(port) {
  beast::error_code connectError;
  state_->stream.expires_after(5s);
  state_->stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                               [&](beast::error_code ec) { connectError = ec; });
  state_->runAll();
  if (connectError) throw std::runtime_error("cannot connect: " + connectError.message());
}

// Defined here because unique_ptr needs the complete State to delete it.
HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::send(const HttpRequest& request, std::chrono::milliseconds limit) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(request.version);
  const bool hostGiven = std::ranges::any_of(
      request.headers, [](const auto& header) { return lower(header.first) == "host"; });
  if (request.withHost && !hostGiven)
    message.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  // insert() appends rather than replaces, so a header listed twice is sent twice.
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  message.body() = request.body;
  // An empty POST still gets "Content-Length: 0"; other empty requests carry no length.
  if (!request.body.empty() || request.method == "POST") message.prepare_payload();
  beast::error_code writeError;
  state_->stream.expires_after(limit);
  http::async_write(state_->stream, message,
                    [&](beast::error_code ec, std::size_t) { writeError = ec; });
  state_->runAll();
  if (writeError) return HttpReply{0, {}, {}, true};
  // The read starts a fresh deadline, so one call can last nearly twice `limit`.
  return state_->readReply(request.method == "HEAD", limit);
}

// The bytes go out unparsed, so malformed requests are possible and the caller must say whether
// the answer will lack a body.
HttpReply HttpConnection::sendRaw(const std::string& bytes, bool headResponse,
                                  std::chrono::milliseconds limit) {
  beast::error_code writeError;
  state_->stream.expires_after(limit);
  net::async_write(state_->stream, net::buffer(bytes),
                   [&](beast::error_code ec, std::size_t) { writeError = ec; });
  state_->runAll();
  if (writeError) return HttpReply{0, {}, {}, true};
  return state_->readReply(headResponse, limit);
}

HttpReply fetch(unsigned short port, const HttpRequest& request) {
  HttpConnection connection(port);
  return connection.send(request);
}

}  // namespace hostloom::testing
