// The same work done the straightforward way, for comparison with
// hostloom-replay: libpcap reads, libtins parses every frame into its PDU
// objects, and std::unordered_map keyed by text holds nodes and edges.
// Prints the same summary as hostloom-replay.
#include <fmt/format.h>
#include <pcap/pcap.h>
#include <tins/tins.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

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
  while (pcap_next_ex(handle, &header, &data) == 1) {
    ++frames;
    Record r;
    try {
      Tins::EthernetII frame(data, header->caplen);
      if (!summarise(frame, r)) continue;
    } catch (const std::exception&) {
      continue;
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
