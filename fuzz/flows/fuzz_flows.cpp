// The flow decoder under libFuzzer. One input is one datagram, read twice
// by one decoder with small bounds (so the second reading meets the
// templates the first defined, and the bounds are reached), then in two
// halves from another sender. Every record must name two addresses and a
// slot of the table, and the table must stay within its bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flows/flow_decoder.hpp"

namespace {

using hostloom::flows::ExporterAddress;
using hostloom::flows::FlowDecoder;
using hostloom::flows::FlowLimits;
using hostloom::flows::FlowRecord;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

FlowLimits smallLimits() {
  FlowLimits limits;
  limits.exporters = 2;
  limits.domainsPerExporter = 2;
  limits.templatesPerDomain = 4;
  limits.fieldsPerTemplate = 16;
  return limits;
}

void checkRecords(const std::vector<FlowRecord>& records, const FlowLimits& limits) {
  for (const FlowRecord& record : records) {
    check(record.srcAddress.version == 4 || record.srcAddress.version == 6);
    check(record.dstAddress.version == 4 || record.dstAddress.version == 6);
    check(record.exporter < limits.exporters);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagram = std::as_bytes(std::span(data, size));
  const FlowLimits limits = smallLimits();
  FlowDecoder decoder(limits);
  const FlowDecoder::Clock::time_point now{};
  ExporterAddress first;
  first.address.version = 4;
  first.port = 1;
  ExporterAddress second = first;
  second.port = 2;
  std::vector<FlowRecord> records;
  decoder.decode(first, datagram, now, records);
  decoder.decode(first, datagram, now, records);
  decoder.decode(second, datagram.first(size / 2), now, records);
  decoder.decode(second, datagram.subspan(size / 2), now, records);
  checkRecords(records, limits);
  const hostloom::CollectorStats stats = decoder.stats();
  check(stats.exporters.size() <= limits.exporters);
  for (const hostloom::ExporterStats& exporter : stats.exporters) {
    check(exporter.domains.size() <= limits.domainsPerExporter);
    check(exporter.templates <= limits.domainsPerExporter * limits.templatesPerDomain);
  }
  return 0;
}
