#pragma once
// The one way tests and benchmarks build packet records: the fields every
// record needs are named up front, the rest default as a capture without an
// Ethernet layer leaves them (no hardware addresses, source port 0, count 1)
// and are set by chained calls.
#include <cstdint>
#include <string>
#include <utility>

#include "common/packet_info.hpp"

namespace hostloom::testing {

class PacketRecord {
 public:
  PacketRecord(std::string srcIp, std::string dstIp, std::string protocol, std::uint16_t dstPort) {
    info_.SrcIP = std::move(srcIp);
    info_.DstIP = std::move(dstIp);
    info_.Protocol = std::move(protocol);
    info_.DstPort = dstPort;
  }

  PacketRecord& srcPort(std::uint16_t port) {
    info_.SrcPort = port;
    return *this;
  }
  PacketRecord& macs(std::string src, std::string dst) {
    info_.SrcMAC = std::move(src);
    info_.DstMAC = std::move(dst);
    return *this;
  }
  PacketRecord& count(std::int64_t count) {
    info_.Count = count;
    return *this;
  }

  // Stands wherever a record goes.
  operator PacketInfo() const { return info_; }  // NOLINT: implicit by design

 private:
  PacketInfo info_;
};

}  // namespace hostloom::testing
