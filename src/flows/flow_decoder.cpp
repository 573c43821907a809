#include "flows/flow_decoder.hpp"

#include <algorithm>

#include "common/address_text.hpp"
#include "decode/byte_cursor.hpp"
#include "flows/exporter_table.hpp"
#include "flows/message_reader.hpp"

namespace hostloom::flows {

struct FlowDecoder::State {
  explicit State(FlowLimits l) : limits(l), exporters(limits) {}
  FlowLimits limits;
  ExporterTable exporters;
  std::uint64_t datagrams = 0;
  std::uint64_t refusedSenders = 0;
  std::uint64_t notFlows = 0;
  std::vector<TemplateField> fieldScratch;  // one template's fields while it is read
};

FlowDecoder::FlowDecoder(FlowLimits limits) : state_(std::make_unique<State>(limits)) {}
FlowDecoder::~FlowDecoder() = default;

void FlowDecoder::decode(const ExporterAddress& from, std::span<const std::byte> datagram,
                         Clock::time_point now, std::vector<FlowRecord>& out) {
  ++state_->datagrams;
  const decode::ByteCursor header(datagram);
  const std::uint16_t version = header.be16();
  if (!header.has(4) || (version != 5 && version != 9 && version != 10)) {
    ++state_->notFlows;
    return;
  }
  const std::optional<std::uint16_t> slot = state_->exporters.find(from, now);
  if (!slot) {
    ++state_->refusedSenders;
    return;
  }
  ExporterState& exporter = state_->exporters.at(*slot);
  ++exporter.counts.datagrams;
  exporter.counts.version = version;
  const std::size_t before = out.size();
  MessageReader reader{exporter, *slot, state_->limits, state_->fieldScratch, out};
  const bool whole =
      version == 5 ? reader.readV5(datagram) : reader.readTemplated(datagram, version);
  if (!whole) ++exporter.counts.malformed;
  for (std::size_t i = before; i < out.size(); ++i) {
    exporter.counts.packets += out[i].packets + out[i].reversePackets;
    exporter.counts.bytes += out[i].bytes + out[i].reverseBytes;
  }
  exporter.counts.records += out.size() - before;
}

void FlowDecoder::refuseSender() noexcept {
  ++state_->datagrams;
  ++state_->refusedSenders;
}

CollectorStats FlowDecoder::stats() const {
  CollectorStats stats;
  stats.datagrams = state_->datagrams;
  stats.refusedSenders = state_->refusedSenders;
  stats.notFlows = state_->notFlows;
  for (const ExporterState& exporter : state_->exporters.all()) {
    ExporterStats copy = exporter.counts;
    copy.address = ipText(exporter.address.address);
    copy.port = exporter.address.port;
    copy.templates = exporter.templateCount();
    for (const DomainState& domain : exporter.domains) {
      copy.domains.push_back(domain.id);
      copy.restarts += domain.sequence.restarts();
    }
    stats.exporters.push_back(std::move(copy));
  }
  return stats;
}

ExporterAddress FlowDecoder::exporterAt(std::uint16_t slot) const {
  const auto& all = state_->exporters.all();
  return slot < all.size() ? all[slot].address : ExporterAddress{};
}

}  // namespace hostloom::flows
