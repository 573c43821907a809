#pragma once
// The IPFIX exporter behind --export-ipfix: takes every batch of records the
// graph folds, keeps one flow per edge (FlowCache), and once a second sends
// the flows that are due to the collector over UDP, with the templates at
// the start and again every minute (RFC 7011 section 8.4: over UDP a
// collector that starts late learns them from the next refresh).
#include <chrono>
#include <memory>
#include <span>

#include "common/packet_info.hpp"
#include "common/result.hpp"
#include "flows/flow_export_settings.hpp"

namespace hostloom::flows {

class FlowExporter {
 public:
  static constexpr std::chrono::seconds kTemplateRefresh{60};

  // Resolves the collector's name and makes the socket.
  static Result<std::unique_ptr<FlowExporter>> open(const ExportSettings& settings);
  FlowExporter(const FlowExporter&) = delete;
  FlowExporter& operator=(const FlowExporter&) = delete;
  ~FlowExporter();  // stops the thread; what is pending is not sent

  // Any thread: the records as the graph folds them.
  void add(std::span<const PacketInfo> records);
  // Starts the once-a-second export; once.
  void start();
  // Sends every pending flow now, as at the end of the program.
  void flushAll();

  struct Impl;

 private:
  explicit FlowExporter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostloom::flows
