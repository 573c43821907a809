#pragma once
// The flow collector behind --collect: UDP sockets on the addresses asked
// for, one thread that reads their datagrams through a FlowDecoder, and a
// sink that takes each datagram's flows as packet records (a biflow as two,
// one per direction). Senders outside the accepted ranges are counted and
// dropped before any decoding. A slow sink holds the thread, never a
// socket's sender: what the socket cannot buffer meanwhile is lost there.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/collector_stats.hpp"
#include "common/edge_exporters.hpp"
#include "common/packet_info.hpp"
#include "common/result.hpp"
#include "flows/address_range.hpp"
#include "flows/collect_address.hpp"
#include "flows/flow_limits.hpp"
#include "flows/flow_record.hpp"

namespace hostloom::flows {

struct CollectorSettings {
  std::vector<UdpEndpointText> listen;
  std::vector<AddressRange> acceptFrom;  // empty: every sender
  FlowLimits limits;
};

// Where records go, and with them the flows they came from (same order;
// for the exporters of an edge).
struct CollectorSink {
  std::function<void(std::span<const PacketInfo>)> records;
};

class FlowCollector {
 public:
  // Binds every socket; the failure names the one that could not be bound.
  static Result<std::unique_ptr<FlowCollector>> open(CollectorSettings settings,
                                                     CollectorSink sink);
  FlowCollector(const FlowCollector&) = delete;
  FlowCollector& operator=(const FlowCollector&) = delete;
  ~FlowCollector();  // stops and joins the thread

  // Starts the reading thread; once.
  void start();
  // "flows on udp/4739", one per socket, in the order asked for.
  std::vector<std::string> descriptions() const;
  // Any thread, cheaply.
  CollectorStats stats() const;
  // Which exporters reported which edge; any thread. Holds the collector
  // for the copy (a few milliseconds per 100,000 edges).
  EdgeExporterList edgeExporters() const;

  struct Impl;

 private:
  explicit FlowCollector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The packet records of `flows`: known transports only, a biflow's reverse
// counts as a record of their own. Appends to `out`.
void appendPacketRecords(std::span<const FlowRecord> flows, std::vector<PacketInfo>& out);

}  // namespace hostloom::flows
