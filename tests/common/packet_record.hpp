#pragma once
// The one way tests and benchmarks build packet records: the fields every
// record needs are named up front (as texts), the rest default as a capture
// without an Ethernet layer leaves them (no hardware addresses, source port
// 0, count 1, 0 bytes) and are set by chained calls.
#include <cstdint>
#include <string_view>

#include "address_values.hpp"
#include "common/packet_info.hpp"

namespace hostloom::testing {

class PacketRecord {
 public:
  PacketRecord(std::string_view srcIp, std::string_view dstIp, std::string_view protocolName,
               std::uint16_t dstPort) {
    info_.SrcIP = ip(srcIp);
    info_.DstIP = ip(dstIp);
    info_.Protocol = protocol(protocolName);
    info_.DstPort = dstPort;
  }

  PacketRecord& srcPort(std::uint16_t port) {
    info_.SrcPort = port;
    return *this;
  }
  PacketRecord& macs(std::string_view src, std::string_view dst) {
    info_.SrcMAC = mac(src);
    info_.DstMAC = mac(dst);
    return *this;
  }
  PacketRecord& count(std::int32_t count) {
    info_.Count = count;
    return *this;
  }
  PacketRecord& tcpFlags(std::uint8_t flags) {
    info_.TcpFlags = flags;
    return *this;
  }
  PacketRecord& bytes(std::uint32_t bytes) {
    info_.Bytes = bytes;
    return *this;
  }

  // Stands wherever a record goes.
  operator PacketInfo() const { return info_; }  // NOLINT: implicit by design

 private:
  PacketInfo info_;
};

}  // namespace hostloom::testing
