#pragma once
// The exporters (address, source port and observation domain) that reported
// each edge, kept beside the graph rather than in it: captured edges pay
// nothing for it. Bounded in edges and in exporters per edge; what finds no
// room is counted. Not thread-safe; the collector guards it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/edge_exporters.hpp"
#include "flows/flow_record.hpp"

namespace hostloom::flows {

class EdgeAttribution {
 public:
  static constexpr std::size_t kExportersPerEdge = 4;
  static constexpr std::size_t kDefaultEdges = 1'000'000;

  explicit EdgeAttribution(std::size_t maxEdges = kDefaultEdges) : maxEdges_(maxEdges) {}

  // `exporterAt` names a record's exporter slot.
  template <typename ExporterAt>
  void note(std::span<const FlowRecord> flows, const ExporterAt& exporterAt) {
    for (const FlowRecord& flow : flows) {
      if (!protocolNumbered(flow.protocol)) continue;  // not in the graph either
      const std::uint16_t tag = tagOf(exporterAt(flow.exporter), flow.observationDomain);
      noteEdge(flow.srcAddress, flow.dstAddress, flow.protocol, flow.dstPort, tag);
      if (flow.reversePackets != 0) {
        noteEdge(flow.dstAddress, flow.srcAddress, flow.protocol, flow.srcPort, tag);
      }
    }
  }

  EdgeExporterList list() const;

 private:
  struct Key {
    IpAddress src;
    IpAddress dst;
    std::uint8_t protocol;
    std::uint16_t dstPort;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Tags {
    std::array<std::uint16_t, kExportersPerEdge> tags{};
    std::uint8_t count = 0;
  };
  struct Tag {
    ExporterAddress exporter;
    std::uint32_t domain;
    friend bool operator==(const Tag&, const Tag&) = default;
  };

  std::uint16_t tagOf(const ExporterAddress& exporter, std::uint32_t domain);
  void noteEdge(const IpAddress& src, const IpAddress& dst, std::uint8_t protocol,
                std::uint16_t dstPort, std::uint16_t tag);

  std::size_t maxEdges_;
  std::unordered_map<Key, Tags, KeyHash> edges_;
  std::vector<Tag> tags_;  // few: exporters times their domains
  std::uint64_t unattributed_ = 0;
};

}  // namespace hostloom::flows
