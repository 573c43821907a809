#include "flows/flow_exporter.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "flows/flow_cache.hpp"
#include "flows/ipfix_encoder.hpp"

namespace hostloom::flows {

namespace net = boost::asio;
using udp = net::ip::udp;

namespace {
constexpr std::chrono::seconds kTick{1};
}  // namespace

struct FlowExporter::Impl {
  explicit Impl(const ExportSettings& s)
      : settings(s),
        socket(context),
        cache(s.activeTimeout, s.idleTimeout),
        encoder(s.observationDomain) {}

  void run();
  // Takes what is due (or everything) and sends it; the send lock keeps
  // messages in sequence order.
  void exportDue(bool all);

  ExportSettings settings;
  net::io_context context;
  udp::socket socket;
  udp::endpoint collector;

  std::mutex cacheMutex;  // cache: the folding threads add, the exporter takes
  FlowCache cache;

  std::mutex sendMutex;  // encoder, socket, template schedule
  IpfixEncoder encoder;
  std::chrono::steady_clock::time_point templatesSent{};
  bool templatesEverSent = false;
  std::uint64_t sendFailures = 0;

  std::mutex stopMutex;
  std::condition_variable stopWake;
  bool stopping = false;
  std::thread thread;
};

void FlowExporter::Impl::exportDue(bool all) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<ExportedFlow> due;
  {
    const std::lock_guard lock(cacheMutex);
    due = cache.takeDue(now, all);
  }
  const std::lock_guard lock(sendMutex);
  const bool templates = !templatesEverSent || now - templatesSent >= kTemplateRefresh;
  if (due.empty() && !templates) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  for (const auto& message :
       encoder.encode(due, static_cast<std::uint32_t>(seconds.count()), templates)) {
    boost::system::error_code error;
    socket.send_to(net::buffer(message), collector, 0, error);
    // A collector not listening yet answers with ICMP; the next send goes on.
    if (error && sendFailures++ == 0) logf("Warning: IPFIX export: {}", error.message());
  }
  if (templates) {
    templatesSent = now;
    templatesEverSent = true;
  }
}

void FlowExporter::Impl::run() {
  std::unique_lock lock(stopMutex);
  auto next = std::chrono::steady_clock::now() + kTick;
  while (!stopWake.wait_until(lock, next, [this] { return stopping; })) {
    lock.unlock();
    exportDue(false);
    lock.lock();
    next += kTick;
    // Ticks missed while busy are skipped, not caught up.
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + kTick;
  }
}

Result<std::unique_ptr<FlowExporter>> FlowExporter::open(const ExportSettings& settings) {
  if (!settings.to) return failure("no collector to export to");
  auto impl = std::make_unique<Impl>(settings);
  udp::resolver resolver(impl->context);
  boost::system::error_code error;
  const auto found = resolver.resolve(settings.to->host, std::to_string(settings.to->port),
                                      udp::resolver::numeric_service, error);
  if (error || found.empty()) {
    return failure(settings.to->host + ": " + (error ? error.message() : "no address"));
  }
  impl->collector = found.begin()->endpoint();
  impl->socket.open(impl->collector.protocol(), error);
  if (error) return failure(error.message());
  return std::unique_ptr<FlowExporter>(new FlowExporter(std::move(impl)));
}

FlowExporter::FlowExporter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FlowExporter::~FlowExporter() {
  {
    const std::lock_guard lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopWake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FlowExporter::add(std::span<const PacketInfo> records) {
  const auto now = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now();
  const std::lock_guard lock(impl_->cacheMutex);
  impl_->cache.add(records, now, wall);
}

void FlowExporter::start() {
  logf("Exporting IPFIX to {}", impl_->settings.to->description());
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void FlowExporter::flushAll() {
  impl_->exportDue(true);
}

}  // namespace hostloom::flows
