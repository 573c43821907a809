#pragma once
// Builds the IPFIX messages the exporter sends: a template set for IPv4 and
// one for IPv6 flows when they are due, then data sets of flows, each
// message within one datagram of a common path MTU. Sequence numbers count
// the data records sent before each message (RFC 7011 section 3.1). Pure
// bytes: the exporter owns the socket and the clock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/net_address.hpp"

namespace hostloom::flows {

struct ExportedFlow {
  IpAddress srcAddress;
  IpAddress dstAddress;
  std::uint8_t protocol = 0;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t startMs = 0;  // Unix milliseconds
  std::uint64_t endMs = 0;
};

class IpfixEncoder {
 public:
  static constexpr std::uint16_t kIpv4Template = 256;
  static constexpr std::uint16_t kIpv6Template = 257;
  // Leaves room for IP and UDP headers in a 1500-byte path.
  static constexpr std::size_t kMessageLimit = 1400;

  explicit IpfixEncoder(std::uint32_t observationDomain) : domain_(observationDomain) {}

  // The messages carrying `flows` in order, exported at `exportSeconds`;
  // the first carries the templates when `withTemplates`, and a message is
  // made for them even when there are no flows.
  std::vector<std::vector<std::byte>> encode(const std::vector<ExportedFlow>& flows,
                                             std::uint32_t exportSeconds, bool withTemplates);

  std::uint32_t sequence() const noexcept { return sequence_; }

 private:
  std::uint32_t domain_;
  std::uint32_t sequence_ = 0;  // data records sent so far, modulo 2^32
};

}  // namespace hostloom::flows
