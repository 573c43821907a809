#include "flow_datagrams.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace hostloom::flows::testing {

ByteWriter& ByteWriter::u8(std::uint64_t v) {
  bytes_.push_back(static_cast<std::byte>(v & 0xFF));
  return *this;
}
ByteWriter& ByteWriter::u16(std::uint64_t v) {
  return u8(v >> 8).u8(v);
}
ByteWriter& ByteWriter::u32(std::uint64_t v) {
  return u16(v >> 16).u16(v);
}
ByteWriter& ByteWriter::u64(std::uint64_t v) {
  return u32(v >> 32).u32(v);
}
ByteWriter& ByteWriter::bytes(const Bytes& more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}
ByteWriter& ByteWriter::address(const std::string& text) {
  unsigned char buffer[16];
  const bool v6 = text.find(':') != std::string::npos;
  if (inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), buffer) != 1) {
    throw std::invalid_argument("not an address: " + text);
  }
  for (int i = 0; i < (v6 ? 16 : 4); ++i) u8(buffer[i]);
  return *this;
}

std::vector<Field> ipv4FlowFields() {
  return {{8, 4}, {12, 4}, {4, 1}, {7, 2}, {11, 2}, {2, 8}, {1, 8}};
}

Bytes ipv4FlowRecord(const std::string& src, const std::string& dst, std::uint8_t protocol,
                     std::uint16_t srcPort, std::uint16_t dstPort, std::uint64_t packets,
                     std::uint64_t bytes) {
  return ByteWriter()
      .address(src)
      .address(dst)
      .u8(protocol)
      .u16(srcPort)
      .u16(dstPort)
      .u64(packets)
      .u64(bytes)
      .done();
}

namespace {
void writeFields(ByteWriter& w, const std::vector<Field>& fields, bool ipfix) {
  for (const Field& f : fields) {
    w.u16(f.enterprise != 0 && ipfix ? (f.id | 0x8000) : f.id).u16(f.length);
    if (f.enterprise != 0 && ipfix) w.u32(f.enterprise);
  }
}
}  // namespace

Bytes templateRecord(std::uint16_t id, const std::vector<Field>& fields, bool ipfix) {
  ByteWriter w;
  w.u16(id).u16(fields.size());
  writeFields(w, fields, ipfix);
  return w.done();
}

Bytes optionsTemplateRecord(std::uint16_t id, const std::vector<Field>& fields,
                            std::uint16_t scope) {
  ByteWriter w;
  w.u16(id).u16(fields.size()).u16(scope);
  writeFields(w, fields, true);
  return w.done();
}

Bytes set(std::uint16_t id, const Bytes& body) {
  return ByteWriter().u16(id).u16(body.size() + 4).bytes(body).done();
}

Bytes joined(std::initializer_list<Bytes> parts) {
  ByteWriter w;
  for (const Bytes& part : parts) w.bytes(part);
  return w.done();
}

Bytes ipfixMessage(std::uint32_t sequence, std::uint32_t domain, const Bytes& sets,
                   std::uint32_t exportSeconds) {
  return ByteWriter()
      .u16(10)
      .u16(sets.size() + 16)
      .u32(exportSeconds)
      .u32(sequence)
      .u32(domain)
      .bytes(sets)
      .done();
}

Bytes v9Message(std::uint32_t sequence, std::uint32_t sourceId, const Bytes& flowsets,
                std::uint32_t uptimeMs, std::uint32_t unixSeconds) {
  return ByteWriter()
      .u16(9)
      .u16(1)
      .u32(uptimeMs)
      .u32(unixSeconds)
      .u32(sequence)
      .u32(sourceId)
      .bytes(flowsets)
      .done();
}

Bytes v5Record(const std::string& src, const std::string& dst, std::uint8_t protocol,
               std::uint16_t srcPort, std::uint16_t dstPort, std::uint32_t packets,
               std::uint32_t bytes) {
  ByteWriter w;
  w.address(src).address(dst).u32(0).u16(1).u16(2).u32(packets).u32(bytes);
  w.u32(90'000).u32(99'000).u16(srcPort).u16(dstPort).u8(0).u8(0x18).u8(protocol).u8(0);
  w.u16(0).u16(0).u8(24).u8(24).u16(0);
  return w.done();
}

Bytes v5Message(std::uint32_t sequence, std::uint16_t count, const Bytes& records,
                std::uint8_t engineType, std::uint8_t engineId) {
  return ByteWriter()
      .u16(5)
      .u16(count)
      .u32(100'000)
      .u32(1'700'000'000)
      .u32(0)
      .u32(sequence)
      .u8(engineType)
      .u8(engineId)
      .u16(0)
      .bytes(records)
      .done();
}

}  // namespace hostloom::flows::testing
