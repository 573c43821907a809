#pragma once
// One flow as an exporter reported it: the graph's edge key, the counts of
// one direction (and of the reverse one for a biflow), and who reported it.
#include <cstdint>

#include "common/net_address.hpp"

namespace hostloom::flows {

// An exporter is one UDP sender (address and source port): templates and
// sequence numbers belong to it and its observation domains.
struct ExporterAddress {
  IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const ExporterAddress&, const ExporterAddress&) = default;
};

// Counts past these in one record are refused as implausible (more than
// 100 Gbit/s could carry over a day's export interval): so a record always
// folds into a bounded number of packet records.
inline constexpr std::uint64_t kMostFlowPackets = std::uint64_t{1} << 38;
inline constexpr std::uint64_t kMostFlowBytes = std::uint64_t{1} << 40;

struct FlowRecord {
  IpAddress srcAddress;
  IpAddress dstAddress;
  std::uint8_t protocol = 0;  // IANA protocol number
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  // Counts of the reverse direction (dst to src), for a biflow; zero otherwise.
  std::uint64_t reversePackets = 0;
  std::uint64_t reverseBytes = 0;
  // Unix time in milliseconds; 0 where the exporter did not say.
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
  std::uint32_t observationDomain = 0;  // a v5 exporter's engine type and id
  std::uint16_t exporter = 0;           // slot in the decoder's exporter table

  friend bool operator==(const FlowRecord&, const FlowRecord&) = default;
};

}  // namespace hostloom::flows
