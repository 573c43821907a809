#include "server/json/stats_message.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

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
  out += "}\n";
}

}  // namespace hostloom::server::json
