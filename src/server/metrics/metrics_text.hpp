#pragma once
// GET /metrics: the counters and gauges of /stats, and those of the graph
// and the server, in the Prometheus text exposition format (version 0.0.4),
// so a Prometheus on loopback can scrape a running Hostloom.
//
// Each metric is one row of the table in metrics_text.cpp: its name, kind,
// help and the value it reads from MetricValues. To add one, add its figure
// to MetricValues (filled in routes.cpp) and its row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/capture_stats.hpp"

namespace hostloom::server::metrics {

// Content-Type of the text format.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Everything a scrape shows, read at the moment of the request.
struct MetricValues {
  CaptureStats capture;  // reset when capture moves to another interface
  std::uint64_t evictedEdges = 0;
  std::size_t nodes = 0;
  std::size_t edges = 0;
  std::size_t names = 0;  // host names learned
  std::size_t pages = 0;  // WebSocket clients
  std::size_t connections = 0;
  std::size_t connectionLimit = 0;
};

void writeMetrics(std::string& out, const MetricValues& values);

}  // namespace hostloom::server::metrics
