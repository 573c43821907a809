// The decoder under libFuzzer. An input is two bytes of link type
// (big-endian) followed by the frame; the answer must be consistent and its
// texts must fit their buffers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/address_text.hpp"
#include "decode/decoder.hpp"
#include "seed_format.hpp"

namespace {

using hostloom::decode::DecodedPacket;
using hostloom::decode::Transport;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void checkConsistent(const DecodedPacket& packet) {
  check(packet.ipVersion == 0 || packet.ipVersion == 4 || packet.ipVersion == 6);
  if (packet.transport != Transport::None) check(packet.ipVersion != 0);
  if (packet.transport != Transport::TCP && packet.transport != Transport::UDP) {
    check(packet.srcPort == 0 && packet.dstPort == 0);
  }
}

void checkTexts(const DecodedPacket& packet) {
  using namespace hostloom;
  using namespace hostloom::decode;
  char ip[kMaxIpText];
  check(formatIp(packet.ipVersion, packet.srcIp, ip) <= kMaxIpText);
  check(formatIp(packet.ipVersion, packet.dstIp, ip) <= kMaxIpText);
  char mac[kMacText];
  check(formatMac(packet.srcMac, mac) == kMacText);
  check(formatMac(packet.dstMac, mac) == kMacText);
  check(transportName(packet.transport).empty() == (packet.transport == Transport::None));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = hostloom::decode::seed::split(std::as_bytes(std::span(data, size)));
  if (!input) return 0;
  const DecodedPacket packet = hostloom::decode::decode(input->frame, input->linkType);
  checkConsistent(packet);
  checkTexts(packet);
  return 0;
}
