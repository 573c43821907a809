// The least a single thread can do with the same file: libpcap reads, a
// hand-written walk over Ethernet (with 802.1Q tags), IPv4 or IPv6 and TCP
// or UDP, and a count per (source, destination, protocol, destination port)
// in a hash map keyed by the binary addresses. No text, no journal, no
// second thread. Prints the same summary as hostloom-replay.
#include <pcap/pcap.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "baseline_summary.hpp"
#include "buffered_capture.hpp"

namespace {

struct Address {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t version = 0;
  bool operator==(const Address&) const = default;
};

struct Conversation {
  Address source;
  Address target;
  std::uint8_t protocol = 0;
  std::uint16_t dstPort = 0;
  bool operator==(const Conversation&) const = default;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product =
      static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642full) * (b ^ 0xe7037ed1a0b428dbull);
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t halves(const Address& address) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, address.bytes.data(), 8);
  std::memcpy(&high, address.bytes.data() + 8, 8);
  return mix(low, high ^ address.version);
}

struct AddressHash {
  std::size_t operator()(const Address& a) const { return halves(a); }
};

struct ConversationHash {
  std::size_t operator()(const Conversation& c) const {
    return mix(halves(c.source), halves(c.target) ^ (std::uint64_t{c.protocol} << 16 | c.dstPort));
  }
};

std::uint16_t read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Ethernet, IPv4/IPv6, TCP/UDP; false for anything else or a frame cut short.
bool summarise(const unsigned char* frame, std::size_t length, Conversation& out) {
  std::size_t at = 12;
  if (length < at + 2) return false;
  std::uint16_t type = read16(frame + at);
  at += 2;
  while (type == 0x8100 || type == 0x88A8) {
    if (length < at + 4) return false;
    type = read16(frame + at + 2);
    at += 4;
  }
  std::uint8_t next = 0;
  if (type == 0x0800) {
    if (length < at + 20) return false;
    const unsigned char* ip = frame + at;
    if ((read16(ip + 6) & 0x3FFF) != 0) return false;  // a fragment
    next = ip[9];
    out.source = Address{};
    out.target = Address{};
    out.source.version = out.target.version = 4;
    std::memcpy(out.source.bytes.data(), ip + 12, 4);
    std::memcpy(out.target.bytes.data(), ip + 16, 4);
    at += std::size_t{ip[0] & 0x0Fu} * 4;
  } else if (type == 0x86DD) {
    if (length < at + 40) return false;
    const unsigned char* ip = frame + at;
    next = ip[6];
    out.source.version = out.target.version = 6;
    std::memcpy(out.source.bytes.data(), ip + 8, 16);
    std::memcpy(out.target.bytes.data(), ip + 24, 16);
    at += 40;
  } else {
    return false;
  }
  if (next != 6 && next != 17) return false;
  if (length < at + 4) return false;
  out.protocol = next;
  out.dstPort = read16(frame + at + 2);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: replay_baseline_count FILE\n", stderr);
    return 2;
  }
  const BufferedCapture capture(argv[1]);
  if (!capture.handle()) return 1;
  pcap_t* handle = capture.handle();
  std::unordered_set<Address, AddressHash> nodes;
  std::unordered_map<Conversation, std::int64_t, ConversationHash> edges;
  std::uint64_t frames = 0;
  std::uint64_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  pcap_pkthdr* header = nullptr;
  const unsigned char* data = nullptr;
  Conversation conversation;
  while (pcap_next_ex(handle, &header, &data) == 1) {
    ++frames;
    if (!summarise(data, header->caplen, conversation)) continue;
    ++records;
    nodes.insert(conversation.source);
    nodes.insert(conversation.target);
    ++edges[conversation];
  }
  printBaselineSummary(frames, records, nodes.size(), edges.size(), start);
  return 0;
}
