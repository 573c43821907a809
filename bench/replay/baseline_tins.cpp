// The same work done the straightforward way, for comparison with
// hostloom-replay: libpcap reads, libtins parses every frame into its PDU
// objects, and std::unordered_map keyed by text holds nodes and edges.
// Prints the same summary as hostloom-replay.
#include <fmt/format.h>
#include <pcap/pcap.h>
#include <tins/tins.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "baseline_summary.hpp"
#include "buffered_capture.hpp"

namespace {

struct EdgeEntry {
  std::string source;
  std::string target;
  std::string label;
  std::string protocol;
  std::uint16_t dstPort = 0;
  std::int64_t count = 0;
  std::chrono::steady_clock::time_point lastUpdated;
};

struct Record {
  std::string srcIp, dstIp, srcMac, dstMac, protocol;
  std::uint16_t srcPort = 0, dstPort = 0;
};

bool summarise(const Tins::PDU& frame, Record& r) {
  if (const auto* eth = frame.find_pdu<Tins::EthernetII>()) {
    r.srcMac = eth->src_addr().to_string();
    r.dstMac = eth->dst_addr().to_string();
  }
  if (const auto* ip = frame.find_pdu<Tins::IP>()) {
    if (ip->is_fragmented()) return false;
    r.srcIp = ip->src_addr().to_string();
    r.dstIp = ip->dst_addr().to_string();
  } else if (const auto* ip6 = frame.find_pdu<Tins::IPv6>()) {
    r.srcIp = ip6->src_addr().to_string();
    r.dstIp = ip6->dst_addr().to_string();
  } else {
    return false;
  }
  if (const auto* tcp = frame.find_pdu<Tins::TCP>()) {
    r.protocol = "TCP";
    r.srcPort = tcp->sport();
    r.dstPort = tcp->dport();
  } else if (const auto* udp = frame.find_pdu<Tins::UDP>()) {
    r.protocol = "UDP";
    r.srcPort = udp->sport();
    r.dstPort = udp->dport();
  } else {
    return false;
  }
  return true;
}

// Where an IPv6 header starts behind Ethernet and its VLAN tags, if the
// frame holds a whole one.
std::optional<std::size_t> ipv6Offset(const unsigned char* frame, std::size_t length) {
  const auto read16 = [frame](std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
  };
  std::size_t at = 12;
  if (length < at + 2) return std::nullopt;
  std::uint16_t type = read16(at);
  at += 2;
  while (type == 0x8100 || type == 0x88A8) {
    if (length < at + 4) return std::nullopt;
    type = read16(at + 2);
    at += 4;
  }
  if (type != 0x86DD || length < at + 40) return std::nullopt;
  return at;
}

// libtins takes an IPv6 payload length at its word: a payload length of 0
// (a large offloaded segment) or one past the captured bytes (a frame cut by
// the snap length) leaves it without the transport layer, or throwing. The
// pipeline reads such a frame's captured bytes as its payload, so the
// baseline decodes it again with the length cut to what was captured, and
// counts the same records.
bool cutIpv6PayloadLength(const unsigned char* frame, std::size_t length,
                          std::vector<unsigned char>& copy) {
  const std::optional<std::size_t> ip = ipv6Offset(frame, length);
  if (!ip) return false;
  const std::size_t captured = std::min<std::size_t>(length - *ip - 40, 0xFFFF);
  const std::size_t stated = static_cast<std::size_t>(frame[*ip + 4] << 8 | frame[*ip + 5]);
  if (stated != 0 && stated <= captured) return false;  // nothing to cut
  copy.assign(frame, frame + length);
  copy[*ip + 4] = static_cast<unsigned char>(captured >> 8);
  copy[*ip + 5] = static_cast<unsigned char>(captured & 0xFF);
  return true;
}

bool decode(const unsigned char* frame, std::size_t length, Record& r) {
  try {
    Tins::EthernetII decoded(frame, static_cast<std::uint32_t>(length));
    return summarise(decoded, r);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: replay_baseline_tins FILE\n", stderr);
    return 2;
  }
  const BufferedCapture capture(argv[1]);
  if (!capture.handle()) return 1;
  pcap_t* handle = capture.handle();
  std::unordered_map<std::string, std::string> nodes;
  std::unordered_map<std::string, EdgeEntry> edges;
  std::int64_t nodeCounter = 0;
  std::uint64_t frames = 0, records = 0;
  const auto start = std::chrono::steady_clock::now();
  pcap_pkthdr* header;
  const unsigned char* data;
  std::vector<unsigned char> cut;
  while (pcap_next_ex(handle, &header, &data) == 1) {
    ++frames;
    Record r;
    if (!decode(data, header->caplen, r)) {
      if (!cutIpv6PayloadLength(data, header->caplen, cut)) continue;
      r = Record{};
      if (!decode(cut.data(), cut.size(), r)) continue;
    }
    ++records;
    const auto nodeOf = [&](const std::string& address) -> const std::string& {
      auto [it, inserted] = nodes.try_emplace(address);
      if (inserted) it->second = fmt::format("node-{}-{}", nodeCounter++, address);
      return it->second;
    };
    const std::string& source = nodeOf(r.srcIp);
    const std::string& target = nodeOf(r.dstIp);
    EdgeEntry& edge = edges[fmt::format("{}->{}:{}:{}", source, target, r.protocol, r.dstPort)];
    if (edge.count == 0) {
      edge.source = source;
      edge.target = target;
      edge.protocol = r.protocol;
      edge.dstPort = r.dstPort;
    }
    edge.count += 1;
    edge.label = fmt::format("{}:{} ({})", edge.protocol, edge.dstPort, edge.count);
    edge.lastUpdated = std::chrono::steady_clock::now();
  }
  printBaselineSummary(frames, records, nodes.size(), edges.size(), start);
  return 0;
}
