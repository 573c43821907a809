// The name readers under libFuzzer, fed through the decoder as the capture
// loop feeds them. Every pair learned must have a name that fits the
// longest escaped text, and the table must stay within its capacity.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decoder.hpp"
#include "names/dns_name.hpp"
#include "names/name_reader.hpp"
#include "names/name_table.hpp"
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
  CheckingSink sink;
  // Past the port check too, so every payload reaches a reader.
  hostloom::names::readNames(packet, input->frame, sink);
  return 0;
}
