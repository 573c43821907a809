#include "server/metrics/metrics_text.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace hostloom::server::metrics {
namespace {

enum class Kind { Counter, Gauge };

// Rows of one name follow each other and differ only in their labels: the
// name's HELP and TYPE lines are written once, before its first row.
struct Metric {
  std::string_view name;
  Kind kind;
  std::string_view help;
  std::string_view labels;  // `key="value"` pairs without braces; empty for none
  std::uint64_t (*value)(const MetricValues&);
  // The value counts thousandths of the metric's unit (milliseconds of a
  // `_seconds` metric), written as the unit's decimal.
  bool thousandths = false;
};

using V = const MetricValues&;

constexpr std::string_view kIgnoredHelp =
    "Frames read but left out of the graph since capture started on this interface, by reason.";

constexpr std::array kMetrics{
    Metric{"hostloom_frames_read_total",
           Kind::Counter,
           "Frames read since capture started on this interface.",
           {},
           [](V v) -> std::uint64_t { return v.capture.framesRead; }},
    Metric{"hostloom_records_queued_total",
           Kind::Counter,
           "Records handed to the graph since capture started on this interface.",
           {},
           [](V v) -> std::uint64_t { return v.capture.recordsQueued; }},
    Metric{"hostloom_queue_waits_total",
           Kind::Counter,
           "Times capture found the record queue full and waited.",
           {},
           [](V v) -> std::uint64_t { return v.capture.queueWaits; }},
    Metric{"hostloom_queue_wait_seconds_total",
           Kind::Counter,
           "Time capture spent waiting for room in the record queue.",
           {},
           [](V v) -> std::uint64_t { return v.capture.queueWaitMs; },
           true},
    Metric{"hostloom_drops_total", Kind::Counter,
           "Frames dropped before capture read them, as libpcap reports.", "where=\"kernel\"",
           [](V v) -> std::uint64_t { return v.capture.kernelDrops; }},
    Metric{"hostloom_drops_total",
           Kind::Counter,
           {},
           "where=\"interface\"",
           [](V v) -> std::uint64_t { return v.capture.interfaceDrops; }},
    Metric{"hostloom_frames_ignored_total", Kind::Counter, kIgnoredHelp,
           "reason=\"no_network_layer\"",
           [](V v) -> std::uint64_t { return v.capture.ignored.noNetworkLayer; }},
    Metric{"hostloom_frames_ignored_total",
           Kind::Counter,
           {},
           "reason=\"no_transport_layer\"",
           [](V v) -> std::uint64_t { return v.capture.ignored.noTransportLayer; }},
    Metric{"hostloom_frames_ignored_total",
           Kind::Counter,
           {},
           "reason=\"fragment\"",
           [](V v) -> std::uint64_t { return v.capture.ignored.fragment; }},
    Metric{"hostloom_frames_ignored_total",
           Kind::Counter,
           {},
           "reason=\"icmp_arp\"",
           [](V v) -> std::uint64_t { return v.capture.ignored.icmpArp; }},
    Metric{"hostloom_frames_ignored_total",
           Kind::Counter,
           {},
           "reason=\"decoder_error\"",
           [](V v) -> std::uint64_t { return v.capture.ignored.decoderError; }},
    Metric{"hostloom_names_dropped_total",
           Kind::Counter,
           "Payloads that may carry host names, left unread because the name reader was behind.",
           {},
           [](V v) -> std::uint64_t { return v.capture.namesDropped; }},
    Metric{"hostloom_packets_per_second",
           Kind::Gauge,
           "Frames read over the last whole second.",
           {},
           [](V v) -> std::uint64_t { return v.capture.packetsPerSecond; }},
    Metric{"hostloom_nodes",
           Kind::Gauge,
           "Hosts in the graph.",
           {},
           [](V v) -> std::uint64_t { return v.nodes; }},
    Metric{"hostloom_edges",
           Kind::Gauge,
           "Edges in the graph.",
           {},
           [](V v) -> std::uint64_t { return v.edges; }},
    Metric{"hostloom_evicted_edges_total",
           Kind::Counter,
           "Edges removed to keep the graph within its limits.",
           {},
           [](V v) -> std::uint64_t { return v.evictedEdges; }},
    Metric{"hostloom_names",
           Kind::Gauge,
           "Host names learned from the traffic.",
           {},
           [](V v) -> std::uint64_t { return v.names; }},
    Metric{"hostloom_pages",
           Kind::Gauge,
           "Pages connected over the WebSocket.",
           {},
           [](V v) -> std::uint64_t { return v.pages; }},
    Metric{"hostloom_connections",
           Kind::Gauge,
           "Connections open now, HTTP and WebSocket.",
           {},
           [](V v) -> std::uint64_t { return v.connections; }},
    Metric{"hostloom_connection_limit",
           Kind::Gauge,
           "Connections the server keeps open at most.",
           {},
           [](V v) -> std::uint64_t { return v.connectionLimit; }},
};

constexpr std::string_view kindName(Kind kind) {
  return kind == Kind::Counter ? "counter" : "gauge";
}

void writeHeader(std::string& out, const Metric& metric) {
  out.append("# HELP ").append(metric.name).append(" ").append(metric.help).append("\n");
  out.append("# TYPE ").append(metric.name).append(" ").append(kindName(metric.kind));
  out += '\n';
}

}  // namespace

void writeMetrics(std::string& out, const MetricValues& values) {
  std::string_view previous;
  for (const Metric& metric : kMetrics) {
    if (metric.name != previous) writeHeader(out, metric);
    previous = metric.name;
    out += metric.name;
    if (!metric.labels.empty()) out.append("{").append(metric.labels).append("}");
    out += ' ';
    const std::uint64_t value = metric.value(values);
    if (metric.thousandths) {
      fmt::format_to(std::back_inserter(out), "{}.{:03}", value / 1000, value % 1000);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", value);
    }
    out += '\n';
  }
}

}  // namespace hostloom::server::metrics
