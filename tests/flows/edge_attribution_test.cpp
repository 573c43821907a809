#include "flows/edge_attribution.hpp"

#include <gtest/gtest.h>

#include "common/address_text.hpp"

namespace hostloom::flows {
namespace {

IpAddress host(std::uint8_t last) {
  return ipAddress(4, {198, 18, 7, last});
}

FlowRecord flow(std::uint8_t src, std::uint8_t dst, std::uint16_t exporter, std::uint32_t domain) {
  FlowRecord record;
  record.srcAddress = host(src);
  record.dstAddress = host(dst);
  record.protocol = 6;
  record.srcPort = 40000;
  record.dstPort = 443;
  record.packets = 1;
  record.exporter = exporter;
  record.observationDomain = domain;
  return record;
}

ExporterAddress exporterAt(std::uint16_t slot) {
  return {host(200), static_cast<std::uint16_t>(2055 + slot)};
}

TEST(EdgeAttribution, OneFlowFromTwoExportersKeepsBoth) {
  EdgeAttribution attribution;
  const std::vector<FlowRecord> flows{flow(1, 2, 0, 0), flow(1, 2, 1, 0), flow(1, 2, 0, 0),
                                      flow(1, 2, 0, 7)};
  attribution.note(flows, exporterAt);
  const EdgeExporterList list = attribution.list();
  EXPECT_EQ(list.exporters,
            (std::vector<std::string>{"198.18.7.200:2055 domain 0", "198.18.7.200:2056 domain 0",
                                      "198.18.7.200:2055 domain 7"}));
  ASSERT_EQ(list.edges.size(), 1u);
  EXPECT_EQ(list.edges[0].exporters, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(list.edges[0].dstPort, 443);
}

TEST(EdgeAttribution, BiflowNamesBothDirections) {
  EdgeAttribution attribution;
  FlowRecord both = flow(1, 2, 0, 0);
  both.reversePackets = 3;
  attribution.note(std::vector<FlowRecord>{both}, exporterAt);
  const EdgeExporterList list = attribution.list();
  ASSERT_EQ(list.edges.size(), 2u);
  for (const EdgeExporters& edge : list.edges) {
    const bool reverse = edge.src == host(2);
    EXPECT_EQ(edge.dstPort, reverse ? 40000 : 443);
  }
}

TEST(EdgeAttribution, BoundsCountWhatFindsNoRoom) {
  EdgeAttribution attribution(1);
  std::vector<FlowRecord> flows{flow(1, 2, 0, 0), flow(3, 4, 0, 0)};  // a second edge
  for (std::uint16_t exporter = 1; exporter <= EdgeAttribution::kExportersPerEdge; ++exporter) {
    flows.push_back(flow(1, 2, exporter, 0));  // the fifth exporter of one edge
  }
  attribution.note(flows, exporterAt);
  const EdgeExporterList list = attribution.list();
  ASSERT_EQ(list.edges.size(), 1u);
  EXPECT_EQ(list.edges[0].exporters.size(), EdgeAttribution::kExportersPerEdge);
  EXPECT_EQ(list.unattributed, 2u);
}

}  // namespace
}  // namespace hostloom::flows
