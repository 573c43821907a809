#pragma once
// Hand-built NetFlow v5, v9 and IPFIX datagrams for the decoder's tests and
// the fuzzer's seeds: a byte writer and the few shapes the cases need.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hostloom::flows::testing {

using Bytes = std::vector<std::byte>;

class ByteWriter {
 public:
  ByteWriter& u8(std::uint64_t v);
  ByteWriter& u16(std::uint64_t v);
  ByteWriter& u32(std::uint64_t v);
  ByteWriter& u64(std::uint64_t v);
  ByteWriter& bytes(const Bytes& more);
  // Writes a dotted IPv4 or an IPv6 text as 4 or 16 bytes.
  ByteWriter& address(const std::string& text);
  const Bytes& done() const noexcept { return bytes_; }

 private:
  Bytes bytes_;
};

// A field of a template: element, length and, when not 0, enterprise.
struct Field {
  std::uint16_t id;
  std::uint16_t length;
  std::uint32_t enterprise = 0;
};

// The template of the plain IPv4 record below: addresses, protocol, ports,
// packets and bytes (8 bytes each).
std::vector<Field> ipv4FlowFields();
Bytes ipv4FlowRecord(const std::string& src, const std::string& dst, std::uint8_t protocol,
                     std::uint16_t srcPort, std::uint16_t dstPort, std::uint64_t packets,
                     std::uint64_t bytes);

// A template record (IPFIX when `ipfix`, v9 otherwise); withdrawal: no fields.
Bytes templateRecord(std::uint16_t id, const std::vector<Field>& fields, bool ipfix = true);
// An IPFIX options template record with `scope` of its fields as the scope.
Bytes optionsTemplateRecord(std::uint16_t id, const std::vector<Field>& fields,
                            std::uint16_t scope);
// A set (v9: a flowset) of `id` around `body`.
Bytes set(std::uint16_t id, const Bytes& body);
Bytes joined(std::initializer_list<Bytes> parts);

Bytes ipfixMessage(std::uint32_t sequence, std::uint32_t domain, const Bytes& sets,
                   std::uint32_t exportSeconds = 1'700'000'000);
Bytes v9Message(std::uint32_t sequence, std::uint32_t sourceId, const Bytes& flowsets,
                std::uint32_t uptimeMs = 100'000, std::uint32_t unixSeconds = 1'700'000'000);

// A v5 record and a datagram of them; `count` is the header's, which a
// malformed case may make disagree with the records given.
Bytes v5Record(const std::string& src, const std::string& dst, std::uint8_t protocol,
               std::uint16_t srcPort, std::uint16_t dstPort, std::uint32_t packets,
               std::uint32_t bytes);
Bytes v5Message(std::uint32_t sequence, std::uint16_t count, const Bytes& records,
                std::uint8_t engineType = 0, std::uint8_t engineId = 0);

}  // namespace hostloom::flows::testing
