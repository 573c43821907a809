#include "flows/flow_collector.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <limits>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "flows/edge_attribution.hpp"
#include "flows/flow_decoder.hpp"

namespace hostloom::flows {

namespace net = boost::asio;
using udp = net::ip::udp;

namespace {

// A datagram is at most this long, so one buffer per socket reads any.
constexpr std::size_t kLargestDatagram = 65535;
// Bursts from many exporters wait in the kernel while a batch is folded.
constexpr int kReceiveBuffer = 8 << 20;
constexpr std::uint64_t kMostPacketsPerRecord = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMostBytesPerRecord = std::numeric_limits<std::uint32_t>::max();

// One direction of a flow as packet records: a record's counts are 32-bit,
// so a flow larger than that is split (the decoder bounds how large).
void appendDirection(const FlowRecord& flow, TransportProtocol protocol, bool reverse,
                     std::vector<PacketInfo>& out) {
  std::uint64_t packets = reverse ? flow.reversePackets : flow.packets;
  std::uint64_t bytes = reverse ? flow.reverseBytes : flow.bytes;
  if (packets == 0) return;
  PacketInfo info;
  info.SrcIP = reverse ? flow.dstAddress : flow.srcAddress;
  info.DstIP = reverse ? flow.srcAddress : flow.dstAddress;
  info.Protocol = protocol;
  info.SrcPort = reverse ? flow.dstPort : flow.srcPort;
  info.DstPort = reverse ? flow.srcPort : flow.dstPort;
  while (packets != 0 || bytes != 0) {
    const std::uint64_t count = std::min<std::uint64_t>(packets, kMostPacketsPerRecord);
    const std::uint64_t octets = std::min<std::uint64_t>(bytes, kMostBytesPerRecord);
    info.Count = static_cast<std::int32_t>(count);
    info.Bytes = static_cast<std::uint32_t>(octets);
    out.push_back(info);
    packets -= count;
    bytes -= octets;
  }
}

}  // namespace

void appendPacketRecords(std::span<const FlowRecord> flows, std::vector<PacketInfo>& out) {
  for (const FlowRecord& flow : flows) {
    const std::optional<TransportProtocol> protocol = protocolNumbered(flow.protocol);
    if (!protocol) continue;
    appendDirection(flow, *protocol, false, out);
    appendDirection(flow, *protocol, true, out);
  }
}

namespace {

Result<udp::endpoint> listenEndpoint(const UdpEndpointText& text) {
  if (text.host.empty()) return udp::endpoint(net::ip::address_v6::any(), text.port);
  boost::system::error_code error;
  const net::ip::address address = net::ip::make_address(text.host, error);
  if (error) return failure("not an address: " + text.host);
  return udp::endpoint(address, text.port);
}

}  // namespace

struct FlowCollector::Impl {
  struct Listener {
    Listener(net::io_context& context, std::string text)
        : socket(context), where(std::move(text)) {}
    udp::socket socket;
    std::string where;  // "udp/4739"
    udp::endpoint sender;
    std::array<std::byte, kLargestDatagram> buffer{};
  };

  Impl(CollectorSettings s, CollectorSink k)
      : settings(std::move(s)), sink(std::move(k)), decoder(settings.limits) {}

  Result<void> bind(const UdpEndpointText& text);
  void receive(Listener& listener);
  void take(Listener& listener, std::size_t length);
  bool accepted(const IpAddress& sender) const;

  CollectorSettings settings;
  CollectorSink sink;
  net::io_context context;
  std::vector<std::unique_ptr<Listener>> listeners;
  mutable std::mutex decoderMutex;  // decoder and attribution, read by stats()
  FlowDecoder decoder;
  EdgeAttribution attribution;
  std::vector<FlowRecord> flows;    // one datagram's, reused
  std::vector<PacketInfo> records;  // and their packet records
  std::thread thread;
};

Result<void> FlowCollector::Impl::bind(const UdpEndpointText& text) {
  const Result<udp::endpoint> endpoint = listenEndpoint(text);
  if (!endpoint) return failure(endpoint.error());
  auto listener = std::make_unique<Listener>(context, text.description());
  boost::system::error_code error;
  listener->socket.open(endpoint->protocol(), error);
  if (!error && endpoint->address().is_v6()) {
    // A bare port takes IPv4 exporters on the same socket.
    listener->socket.set_option(net::ip::v6_only(!text.host.empty()), error);
  }
  if (!error) listener->socket.bind(*endpoint, error);
  if (error) return failure(text.description() + ": " + error.message());
  listener->socket.set_option(udp::socket::receive_buffer_size(kReceiveBuffer), error);
  // Port 0 asks the system for one: the description names the one it gave.
  UdpEndpointText bound = text;
  bound.port = listener->socket.local_endpoint(error).port();
  listener->where = bound.description();
  listeners.push_back(std::move(listener));
  return {};
}

void FlowCollector::Impl::receive(Listener& listener) {
  listener.socket.async_receive_from(
      net::buffer(listener.buffer), listener.sender,
      [this, &listener](const boost::system::error_code& error, std::size_t length) {
        if (error == net::error::operation_aborted) return;
        if (!error) take(listener, length);
        receive(listener);
      });
}

bool FlowCollector::Impl::accepted(const IpAddress& sender) const {
  if (settings.acceptFrom.empty()) return true;
  for (const AddressRange& range : settings.acceptFrom) {
    if (range.contains(sender)) return true;
  }
  return false;
}

void FlowCollector::Impl::take(Listener& listener, std::size_t length) {
  const ExporterAddress from{ipAddressOf(listener.sender.address()), listener.sender.port()};
  flows.clear();
  {
    const std::lock_guard lock(decoderMutex);
    if (!accepted(from.address)) {
      decoder.refuseSender();
      return;
    }
    decoder.decode(from, std::span(listener.buffer).first(length), FlowDecoder::Clock::now(),
                   flows);
    attribution.note(flows, [this](std::uint16_t slot) { return decoder.exporterAt(slot); });
  }
  records.clear();
  appendPacketRecords(flows, records);
  if (!records.empty()) sink.records(records);
}

Result<std::unique_ptr<FlowCollector>> FlowCollector::open(CollectorSettings settings,
                                                           CollectorSink sink) {
  auto impl = std::make_unique<Impl>(std::move(settings), std::move(sink));
  for (const UdpEndpointText& text : impl->settings.listen) {
    const Result<void> bound = impl->bind(text);
    if (!bound) return failure(bound.error());
  }
  return std::unique_ptr<FlowCollector>(new FlowCollector(std::move(impl)));
}

FlowCollector::FlowCollector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FlowCollector::~FlowCollector() {
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FlowCollector::start() {
  for (const auto& listener : impl_->listeners) {
    logf("Collecting flows on {}", listener->where);
    impl_->receive(*listener);
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

std::vector<std::string> FlowCollector::descriptions() const {
  std::vector<std::string> out;
  for (const auto& listener : impl_->listeners) out.push_back("flows on " + listener->where);
  return out;
}

CollectorStats FlowCollector::stats() const {
  CollectorStats stats;
  {
    const std::lock_guard lock(impl_->decoderMutex);
    stats = impl_->decoder.stats();
  }
  for (const auto& listener : impl_->listeners) {
    stats.listening.push_back(listener->where);
  }
  return stats;
}

EdgeExporterList FlowCollector::edgeExporters() const {
  const std::lock_guard lock(impl_->decoderMutex);
  return impl_->attribution.list();
}

}  // namespace hostloom::flows
