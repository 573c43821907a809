// The name readers under libFuzzer, fed through the decoder as the capture
// loop feeds them. Every pair learned must have a name that fits the
// longest escaped text, and the table must stay within its capacity. The
// payload also goes through the ring that hands it to the reading thread,
// and must come out of it unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decode/decoder.hpp"
#include "names/dns_name.hpp"
#include "names/name_reader.hpp"
#include "names/name_table.hpp"
#include "names/payload_ring.hpp"
#include "seed_format.hpp"

namespace {

using hostloom::names::HostAddress;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Checks each pair on its way into a small table, so eviction runs too.
class CheckingSink final : public hostloom::names::NameSink {
 public:
  void learn(const HostAddress& address, std::string_view name) override {
    check(address.version == 4 || address.version == 6);
    check(!name.empty() && name.size() <= hostloom::names::kMaxNameText);
    table_.learn(address, name);
    check(table_.size() <= kCapacity);
  }

 private:
  static constexpr std::size_t kCapacity = 4;
  hostloom::names::NameTable table_{kCapacity};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = hostloom::decode::seed::split(std::as_bytes(std::span(data, size)));
  if (!input) return 0;
  const auto packet = hostloom::decode::decode(input->frame, input->linkType);
  check(std::size_t{packet.payloadOffset} + packet.payloadLength <= input->frame.size());
  using hostloom::names::NamePayload;
  const std::span<const std::byte> payload =
      hostloom::names::namePayloadBytes(packet, input->frame);
  // One ring for the whole run, so its positions reach every offset.
  static hostloom::names::PayloadRing ring(0);
  check(ring.tryPush(NamePayload::Dns, payload));
  std::size_t drained = 0;
  ring.drain([&](NamePayload kind, std::span<const std::byte> bytes) {
    ++drained;
    check(kind == NamePayload::Dns && bytes.size() == payload.size());
    check(bytes.empty() || std::memcmp(bytes.data(), payload.data(), bytes.size()) == 0);
  });
  check(drained == 1);
  CheckingSink sink;
  // Past the port check too, so every payload reaches every reader.
  hostloom::names::readNamePayload(NamePayload::Dns, payload, sink);
  hostloom::names::readNamePayload(NamePayload::Dhcp, payload, sink);
  hostloom::names::readNamePayload(NamePayload::DnsOverTcp, payload, sink);
  return 0;
}
