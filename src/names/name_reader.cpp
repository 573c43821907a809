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
  return rest.first(std::min<std::size_t>(packet.payloadLength, rest.size()));
}

// The message a TCP segment starts, cut at what was captured.
std::span<const std::byte> tcpMessage(std::span<const std::byte> payload) noexcept {
  if (payload.size() < kTcpLengthPrefix) return {};
  const std::size_t length =
      std::to_integer<std::size_t>(payload[0]) << 8 | std::to_integer<std::size_t>(payload[1]);
  const std::span<const std::byte> rest = payload.subspan(kTcpLengthPrefix);
  return rest.first(std::min(length, rest.size()));
}

}  // namespace

std::span<const std::byte> namePayloadBytes(const decode::DecodedPacket& packet,
                                            std::span<const std::byte> frame) noexcept {
  const std::span<const std::byte> payload = payloadOf(packet, frame);
  return packet.transport == decode::Transport::TCP ? tcpMessage(payload) : payload;
}

void readNamePayload(NamePayload kind, std::span<const std::byte> message, NameSink& sink) {
  switch (kind) {
    case NamePayload::Dns:
      readDnsMessage(message, sink);
      break;
    case NamePayload::Dhcp:
      readDhcpRequest(message, sink);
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
