#include "server/json/stats_message.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "server/json/json_array.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server::json {
namespace {

// `key` carries its own quotes, colon and any separator before it.
void appendCount(std::string& out, std::string_view key, std::uint64_t value) {
  out += key;
  out += std::to_string(value);
}

// Microseconds are what capture files keep.
void appendSeconds(std::string& out, std::string_view key, double seconds) {
  out += key;
  fmt::format_to(std::back_inserter(out), "{:.6f}", seconds);
}

void appendFileReading(std::string& out, const FileReading& file) {
  appendCount(out, ",\"file\":{\"frames\":", file.frames);
  appendSeconds(out, ",\"seconds\":", file.seconds);
  appendSeconds(out, ",\"secondsRead\":", file.secondsRead);
  out += file.done ? ",\"done\":true" : ",\"done\":false";
  if (!file.error.empty()) {
    out += ",\"error\":";
    appendString(out, file.error);
  }
  out += '}';
}

void appendExporter(std::string& out, const ExporterStats& exporter) {
  out += "{\"address\":";
  appendString(out, exporter.address);
  appendCount(out, ",\"port\":", exporter.port);
  appendCount(out, ",\"version\":", exporter.version);
  out += ",\"domains\":";
  appendArray(out, exporter.domains,
              [](std::string& o, std::uint32_t domain) { o += std::to_string(domain); });
  appendCount(out, ",\"datagrams\":", exporter.datagrams);
  appendCount(out, ",\"records\":", exporter.records);
  appendCount(out, ",\"packets\":", exporter.packets);
  appendCount(out, ",\"bytes\":", exporter.bytes);
  appendCount(out, ",\"templates\":", exporter.templates);
  appendCount(out, ",\"gaps\":", exporter.gaps);
  appendCount(out, ",\"restarts\":", exporter.restarts);
  appendCount(out, ",\"malformed\":", exporter.malformed);
  appendCount(out, ",\"refused\":", exporter.refused);
  out += '}';
}

void appendCollector(std::string& out, const CollectorStats& collector) {
  out += ",\"collector\":{\"listening\":";
  appendArray(out, collector.listening,
              [](std::string& o, const std::string& where) { appendString(o, where); });
  appendCount(out, ",\"datagrams\":", collector.datagrams);
  appendCount(out, ",\"refusedSenders\":", collector.refusedSenders);
  appendCount(out, ",\"notFlows\":", collector.notFlows);
  out += ",\"exporters\":";
  appendArray(out, collector.exporters, appendExporter);
  out += '}';
}

}  // namespace

void writeStats(std::string& out, const CaptureStats& stats, std::uint64_t evictedEdges) {
  out += "{\"interface\":";
  appendString(out, stats.interface);
  appendCount(out, ",\"framesRead\":", stats.framesRead);
  appendCount(out, ",\"recordsQueued\":", stats.recordsQueued);
  appendCount(out, ",\"queueWaits\":", stats.queueWaits);
  appendCount(out, ",\"queueWaitMs\":", stats.queueWaitMs);
  appendCount(out, ",\"kernelDrops\":", stats.kernelDrops);
  appendCount(out, ",\"interfaceDrops\":", stats.interfaceDrops);
  const IgnoredFrames& ignored = stats.ignored;
  appendCount(out, ",\"ignored\":{\"noNetworkLayer\":", ignored.noNetworkLayer);
  appendCount(out, ",\"noTransportLayer\":", ignored.noTransportLayer);
  appendCount(out, ",\"fragment\":", ignored.fragment);
  appendCount(out, ",\"icmpArp\":", ignored.icmpArp);
  appendCount(out, ",\"decoderError\":", ignored.decoderError);
  appendCount(out, "},\"packetsPerSecond\":", stats.packetsPerSecond);
  appendCount(out, ",\"namesDropped\":", stats.namesDropped);
  appendCount(out, ",\"evictedEdges\":", evictedEdges);
  if (stats.file) appendFileReading(out, *stats.file);
  if (stats.collector) appendCollector(out, *stats.collector);
  out += "}\n";
}

}  // namespace hostloom::server::json
