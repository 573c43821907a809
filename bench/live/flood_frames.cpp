#include "flood_frames.hpp"

#include <algorithm>

namespace hostloom::bench::live {
namespace {

constexpr std::size_t kEthernetBytes = 14;
constexpr std::size_t kIpv4Bytes = 20;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint16_t kFirstPort = 2000;
constexpr std::uint16_t kFirstSourcePort = 20000;
constexpr std::size_t kSourcePorts = 40000;

void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value >> 16);
  put16(at + 2, value & 0xFFFFu);
}

std::uint16_t headerChecksum(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kIpv4Bytes; i += 2) {
    sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
  }
  while (sum >> 16 != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct Conversation {
  std::uint32_t source;
  std::uint32_t destination;
  std::uint8_t protocol;
  std::uint16_t sourcePort;
  std::uint16_t destinationPort;
};

Conversation conversation(std::size_t index, std::size_t hosts) {
  const std::size_t peers = hosts - 1;
  const std::size_t from = index % hosts;
  const std::size_t round = index / hosts;
  const std::size_t to = (from + 1 + round % peers) % hosts;
  return Conversation{
      hostAddress(from),
      hostAddress(to),
      index % 2 == 0 ? kTcp : kUdp,
      static_cast<std::uint16_t>(kFirstSourcePort + index % kSourcePorts),
      static_cast<std::uint16_t>(kFirstPort + round / peers),
  };
}

Frame frameFor(const Conversation& c, const FloodPlan& plan, std::uint16_t id) {
  Frame frame{};
  std::uint8_t* ethernet = frame.data();
  std::copy(plan.destination.begin(), plan.destination.end(), ethernet);
  std::copy(plan.source.begin(), plan.source.end(), ethernet + 6);
  put16(ethernet + 12, 0x0800);

  const std::size_t transportBytes = c.protocol == kTcp ? 20 : 8;
  std::uint8_t* ip = ethernet + kEthernetBytes;
  ip[0] = 0x45;
  put16(ip + 2, static_cast<std::uint32_t>(kIpv4Bytes + transportBytes));
  put16(ip + 4, id);
  put16(ip + 6, 0x4000);  // don't fragment: a fragment would carry no ports
  ip[8] = 64;
  ip[9] = c.protocol;
  put32(ip + 12, c.source);
  put32(ip + 16, c.destination);
  put16(ip + 10, headerChecksum(ip));

  std::uint8_t* transport = ip + kIpv4Bytes;
  put16(transport, c.sourcePort);
  put16(transport + 2, c.destinationPort);
  if (c.protocol == kTcp) {
    put32(transport + 4, 1);
    transport[12] = 5 << 4;
    transport[13] = 0x10;  // a bare ACK, as most frames of a busy link are
    put16(transport + 14, 0xFFFF);
  } else {
    put16(transport + 4, 8);
  }
  return frame;
}

}  // namespace

std::uint32_t hostAddress(std::size_t host) {
  constexpr std::uint32_t kBase = 198u << 24 | 18u << 16;
  return kBase + static_cast<std::uint32_t>(host + 1);
}

std::vector<Frame> buildFrames(const FloodPlan& plan) {
  std::vector<Frame> frames;
  if (plan.hosts < 2) return frames;
  frames.reserve(plan.conversations);
  for (std::size_t i = 0; i < plan.conversations; ++i) {
    frames.push_back(frameFor(conversation(i, plan.hosts), plan, static_cast<std::uint16_t>(i)));
  }
  return frames;
}

}  // namespace hostloom::bench::live
