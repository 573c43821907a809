#pragma once
// Which flow exporters reported which edges, as plain values: the collector
// fills it, the server shows it (/exporters, GraphML), neither sees the other.
#include <cstdint>
#include <string>
#include <vector>

#include "common/net_address.hpp"
#include "common/transport_protocol.hpp"

namespace hostloom {

struct EdgeExporters {
  IpAddress src;
  IpAddress dst;
  TransportProtocol protocol = TransportProtocol::TCP;
  std::uint16_t dstPort = 0;
  std::vector<std::uint16_t> exporters;  // indices into EdgeExporterList::exporters
};

struct EdgeExporterList {
  // "198.18.7.1:40000 domain 0": an exporter (address, source port) and one
  // of its observation domains.
  std::vector<std::string> exporters;
  std::vector<EdgeExporters> edges;
  std::uint64_t unattributed = 0;  // records whose edge found the table full
};

}  // namespace hostloom
