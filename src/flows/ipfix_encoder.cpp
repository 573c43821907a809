#include "flows/ipfix_encoder.hpp"

#include <array>
#include <span>

namespace hostloom::flows {
namespace {

constexpr std::size_t kSetHeader = 4;
constexpr std::uint16_t kTemplateSet = 2;

struct Element {
  std::uint16_t id;
  std::uint16_t length;
};

// The fields of a flow, with the addresses of its family first.
constexpr std::array<Element, 7> kCommonFields{{
    {4, 1},    // protocolIdentifier
    {7, 2},    // sourceTransportPort
    {11, 2},   // destinationTransportPort
    {2, 8},    // packetDeltaCount
    {1, 8},    // octetDeltaCount
    {152, 8},  // flowStartMilliseconds
    {153, 8},  // flowEndMilliseconds
}};
constexpr Element kSrcV4{8, 4}, kDstV4{12, 4}, kSrcV6{27, 16}, kDstV6{28, 16};
constexpr std::size_t kCommonLength = 1 + 2 + 2 + 8 + 8 + 8 + 8;

std::size_t recordLength(const ExportedFlow& flow) noexcept {
  return kCommonLength + (flow.srcAddress.version == 4 ? 8 : 32);
}

class Writer {
 public:
  explicit Writer(std::vector<std::byte>& out) : out_(out) {}
  void u8(std::uint64_t v) { out_.push_back(static_cast<std::byte>(v & 0xFF)); }
  void u16(std::uint64_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(std::uint64_t v) {
    u16(v >> 16);
    u16(v);
  }
  void u64(std::uint64_t v) {
    u32(v >> 32);
    u32(v);
  }
  void address(const IpAddress& a) {
    for (std::size_t i = 0; i < (a.version == 4 ? 4u : 16u); ++i) u8(a.bytes[i]);
  }
  void patch16(std::size_t at, std::size_t v) {
    out_[at] = static_cast<std::byte>((v >> 8) & 0xFF);
    out_[at + 1] = static_cast<std::byte>(v & 0xFF);
  }

 private:
  std::vector<std::byte>& out_;
};

void writeTemplate(Writer& w, std::uint16_t id, Element src, Element dst) {
  w.u16(id);
  w.u16(2 + kCommonFields.size());
  for (const Element& e : {src, dst}) {
    w.u16(e.id);
    w.u16(e.length);
  }
  for (const Element& e : kCommonFields) {
    w.u16(e.id);
    w.u16(e.length);
  }
}

void writeRecord(Writer& w, const ExportedFlow& flow) {
  w.address(flow.srcAddress);
  w.address(flow.dstAddress);
  w.u8(flow.protocol);
  w.u16(flow.srcPort);
  w.u16(flow.dstPort);
  w.u64(flow.packets);
  w.u64(flow.bytes);
  w.u64(flow.startMs);
  w.u64(flow.endMs);
}

}  // namespace

std::vector<std::vector<std::byte>> IpfixEncoder::encode(const std::vector<ExportedFlow>& flows,
                                                         std::uint32_t exportSeconds,
                                                         bool withTemplates) {
  std::vector<std::vector<std::byte>> messages;
  std::size_t next = 0;
  while (next < flows.size() || withTemplates) {
    std::vector<std::byte>& message = messages.emplace_back();
    message.reserve(kMessageLimit);
    Writer w(message);
    w.u16(10);
    w.u16(0);  // length, once known
    w.u32(exportSeconds);
    w.u32(sequence_);
    w.u32(domain_);
    if (withTemplates) {
      const std::size_t start = message.size();
      w.u16(kTemplateSet);
      w.u16(0);
      writeTemplate(w, kIpv4Template, kSrcV4, kDstV4);
      writeTemplate(w, kIpv6Template, kSrcV6, kDstV6);
      w.patch16(start + 2, message.size() - start);
      withTemplates = false;
    }
    // One data set per run of flows of one family.
    while (next < flows.size() &&
           message.size() + kSetHeader + recordLength(flows[next]) <= kMessageLimit) {
      const std::uint8_t family = flows[next].srcAddress.version;
      const std::size_t start = message.size();
      w.u16(family == 4 ? kIpv4Template : kIpv6Template);
      w.u16(0);
      while (next < flows.size() && flows[next].srcAddress.version == family &&
             message.size() + recordLength(flows[next]) <= kMessageLimit) {
        writeRecord(w, flows[next++]);
        ++sequence_;
      }
      w.patch16(start + 2, message.size() - start);
    }
    w.patch16(2, message.size());
  }
  return messages;
}

}  // namespace hostloom::flows
