#include "names/name_reader.hpp"

#include <algorithm>

#include "names/dhcp_request.hpp"
#include "names/dns_message.hpp"

namespace hostloom::names {
namespace {

constexpr std::size_t kTcpLengthPrefix = 2;

std::span<const std::byte> payloadOf(const decode::DecodedPacket& packet,
                                     std::span<const std::byte> frame) noexcept {
  if (packet.payloadOffset > frame.size()) return {};
  const std::span<const std::byte> rest = frame.subspan(packet.payloadOffset);
  // The packet may claim more than the frame holds: a length of 300 with 200 bytes left gives 200.
  return rest.first(std::min<std::size_t>(packet.payloadLength, rest.size()));
}

// Every message of a TCP segment: one segment may carry several, each behind
// its length. The last is read as far as it was captured; what follows a
// message cut short is not a message of its own.
void readDnsOverTcp(std::span<const std::byte> payload, NameSink& sink) {
  while (payload.size() >= kTcpLengthPrefix) {
    const std::size_t length =
        std::to_integer<std::size_t>(payload[0]) << 8 | std::to_integer<std::size_t>(payload[1]);
    const std::span<const std::byte> rest = payload.subspan(kTcpLengthPrefix);
    readDnsMessage(rest.first(std::min(length, rest.size())), sink);
    if (length >= rest.size()) return;
    payload = rest.subspan(length);
  }
}

}  // namespace

std::span<const std::byte> namePayloadBytes(const decode::DecodedPacket& packet,
                                            std::span<const std::byte> frame) noexcept {
  return payloadOf(packet, frame);
}

void readNamePayload(NamePayload kind, std::span<const std::byte> message, NameSink& sink) {
  switch (kind) {
    case NamePayload::Dns:
      readDnsMessage(message, sink);
      break;
    case NamePayload::Dhcp:
      readDhcpRequest(message, sink);
      break;
    case NamePayload::DnsOverTcp:
      readDnsOverTcp(message, sink);
      break;
    case NamePayload::None:
      break;
  }
}

void readNames(const decode::DecodedPacket& packet, std::span<const std::byte> frame,
               NameSink& sink) {
  readNamePayload(namePayloadOf(packet), namePayloadBytes(packet, frame), sink);
}

}  // namespace hostloom::names
