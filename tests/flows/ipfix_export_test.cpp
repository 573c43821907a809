// The exporter's parts without a socket: the flow cache's timeouts, and the
// encoder's messages read back by the collector's decoder.
#include <gtest/gtest.h>

#include <map>

#include "common/address_text.hpp"
#include "flows/flow_cache.hpp"
#include "flows/flow_decoder.hpp"
#include "flows/ipfix_encoder.hpp"

namespace hostloom::flows {
namespace {

using namespace std::chrono_literals;

PacketInfo record(std::uint8_t host, std::uint16_t dstPort, std::int64_t count = 1,
                  std::uint8_t version = 4) {
  PacketInfo info;
  std::array<std::uint8_t, 16> src{}, dst{};
  if (version == 4) {
    src = {198, 18, 7, host};
    dst = {198, 18, 7, 200};
  } else {
    src = {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, host};
    dst = {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200};
  }
  info.SrcIP = ipAddress(version, src);
  info.DstIP = ipAddress(version, dst);
  info.Protocol = TransportProtocol::UDP;
  info.SrcPort = 5000;
  info.DstPort = dstPort;
  info.Count = static_cast<std::int32_t>(count);
  info.Bytes = static_cast<std::uint32_t>(count * 100);
  return info;
}

TEST(FlowCache, OneFlowPerEdgeExportedWhenIdle) {
  FlowCache cache(60s, 15s);
  const FlowCache::Clock::time_point start{};
  const std::vector<PacketInfo> batch{record(1, 53), record(1, 53, 2), record(2, 53)};
  cache.add(batch, start, {});
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.takeDue(start + 14s).empty());
  const auto due = cache.takeDue(start + 15s);
  ASSERT_EQ(due.size(), 2u);
  std::uint64_t packets = 0, bytes = 0;
  for (const ExportedFlow& flow : due) {
    packets += flow.packets;
    bytes += flow.bytes;
  }
  EXPECT_EQ(packets, 4u);
  EXPECT_EQ(bytes, 400u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(FlowCache, ActiveFlowIsExportedWithTheCountsSinceItsLastExport) {
  FlowCache cache(60s, 15s);
  FlowCache::Clock::time_point now{};
  std::uint64_t exported = 0;
  for (int second = 0; second <= 130; ++second, now += 1s) {
    for (const ExportedFlow& flow : cache.takeDue(now)) {
      EXPECT_EQ(flow.packets, 600u);  // sixty seconds of ten a second
      exported += flow.packets;
    }
    const std::vector<PacketInfo> batch{record(1, 443, 10)};
    cache.add(batch, now, {});
  }
  for (const ExportedFlow& flow : cache.takeDue(now, true)) exported += flow.packets;
  EXPECT_EQ(exported, 1310u);
}

TEST(IpfixEncoder, MessagesReadBackAsTheFlowsTheyCarry) {
  std::vector<ExportedFlow> flows;
  std::uint64_t packets = 0;
  for (std::uint8_t host = 1; host <= 100; ++host) {
    ExportedFlow flow;
    const PacketInfo info = record(host, 53, 1, host % 3 == 0 ? 6 : 4);
    flow.srcAddress = info.SrcIP;
    flow.dstAddress = info.DstIP;
    flow.protocol = 17;
    flow.srcPort = 5000;
    flow.dstPort = static_cast<std::uint16_t>(1000 + host);
    flow.packets = host;
    flow.bytes = host * 100u;
    flow.startMs = 1'700'000'000'000u;
    flow.endMs = 1'700'000'001'000u;
    packets += host;
    flows.push_back(flow);
  }
  IpfixEncoder encoder(26);
  const auto messages = encoder.encode(flows, 1'700'000'001, true);
  EXPECT_GT(messages.size(), 1u);
  FlowDecoder decoder;
  std::vector<FlowRecord> read;
  for (const auto& message : messages) {
    EXPECT_LE(message.size(), IpfixEncoder::kMessageLimit);
    decoder.decode({}, message, {}, read);
  }
  ASSERT_EQ(read.size(), flows.size());
  for (std::size_t i = 0; i < flows.size(); ++i) {
    EXPECT_EQ(read[i].srcAddress, flows[i].srcAddress);
    EXPECT_EQ(read[i].dstPort, flows[i].dstPort);
    EXPECT_EQ(read[i].packets, flows[i].packets);
    EXPECT_EQ(read[i].bytes, flows[i].bytes);
    EXPECT_EQ(read[i].startMs, flows[i].startMs);
    EXPECT_EQ(read[i].observationDomain, 26u);
  }
  const ExporterStats stats = decoder.stats().exporters.at(0);
  EXPECT_EQ(stats.packets, packets);
  EXPECT_EQ(stats.gaps, 0u);
  EXPECT_EQ(stats.malformed, 0u);
  EXPECT_EQ(encoder.sequence(), 100u);
}

TEST(IpfixEncoder, TemplatesAloneMakeAMessage) {
  IpfixEncoder encoder(0);
  EXPECT_EQ(encoder.encode({}, 0, true).size(), 1u);
  EXPECT_TRUE(encoder.encode({}, 0, false).empty());
}

}  // namespace
}  // namespace hostloom::flows
