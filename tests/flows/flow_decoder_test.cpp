#include "flows/flow_decoder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "common/address_text.hpp"
#include "flow_datagrams.hpp"
#include "flows/flow_collector.hpp"
#include "flows/template_plan.hpp"

namespace hostloom::flows {
namespace {

using namespace testing;
using Clock = FlowDecoder::Clock;

ExporterAddress exporterAt(const std::string& text, std::uint16_t port) {
  const Bytes raw = ByteWriter().address(text).done();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < raw.size(); ++i) bytes[i] = std::to_integer<std::uint8_t>(raw[i]);
  return {ipAddress(raw.size() == 4 ? 4 : 6, bytes), port};
}

const ExporterAddress kRouter = exporterAt("198.18.7.1", 40000);

// A decoder and what it read, datagram by datagram.
struct Collector {
  explicit Collector(FlowLimits limits = {}) : decoder(limits) {}
  std::vector<FlowRecord> feed(const Bytes& datagram, const ExporterAddress& from = kRouter) {
    std::vector<FlowRecord> records;
    decoder.decode(from, datagram, now, records);
    return records;
  }
  ExporterStats exporter(std::size_t index = 0) const {
    return decoder.stats().exporters.at(index);
  }
  FlowDecoder decoder;
  Clock::time_point now{std::chrono::hours(1)};
};

std::string key(const FlowRecord& r) {
  return ipText(r.srcAddress) + ">" + ipText(r.dstAddress) + ":" + std::to_string(r.protocol) +
         ":" + std::to_string(r.dstPort);
}

const Bytes kTemplate = set(2, templateRecord(256, ipv4FlowFields()));
const Bytes kData =
    set(256, joined({ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1234, 80, 5, 900),
                     ipv4FlowRecord("198.18.7.3", "198.18.7.2", 17, 53, 5353, 1, 70)}));

TEST(FlowDecoder, IpfixTemplateThenDataGivesRecords) {
  Collector c;
  const auto records = c.feed(ipfixMessage(0, 7, joined({kTemplate, kData})));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(key(records[0]), "198.18.7.2>198.18.7.3:6:80");
  EXPECT_EQ(records[0].srcPort, 1234);
  EXPECT_EQ(records[0].packets, 5u);
  EXPECT_EQ(records[0].bytes, 900u);
  EXPECT_EQ(records[0].observationDomain, 7u);
  EXPECT_EQ(key(records[1]), "198.18.7.3>198.18.7.2:17:5353");
  const ExporterStats stats = c.exporter();
  EXPECT_EQ(stats.address, "198.18.7.1");
  EXPECT_EQ(stats.port, 40000);
  EXPECT_EQ(stats.records, 2u);
  EXPECT_EQ(stats.packets, 6u);
  EXPECT_EQ(stats.bytes, 970u);
  EXPECT_EQ(stats.templates, 1u);
  EXPECT_EQ(stats.malformed, 0u);
  EXPECT_EQ(stats.domains, std::vector<std::uint32_t>{7});
}

TEST(FlowDecoder, DataBeforeItsTemplateIsRefusedThenReadOnceTheTemplateCame) {
  Collector c;
  EXPECT_TRUE(c.feed(ipfixMessage(0, 0, kData)).empty());
  EXPECT_EQ(c.exporter().refused, 1u);
  EXPECT_EQ(c.feed(ipfixMessage(2, 0, joined({kTemplate, kData}))).size(), 2u);
  // Records of the unreadable set were not counted, so no gap is claimed.
  EXPECT_EQ(c.exporter().gaps, 0u);
}

TEST(FlowDecoder, WithdrawnTemplateNoLongerReadsData) {
  Collector c;
  c.feed(ipfixMessage(0, 0, kTemplate));
  c.feed(ipfixMessage(0, 0, set(2, templateRecord(256, {}))));
  EXPECT_EQ(c.exporter().templates, 0u);
  EXPECT_TRUE(c.feed(ipfixMessage(0, 0, kData)).empty());
  EXPECT_EQ(c.exporter().refused, 1u);
}

TEST(FlowDecoder, WithdrawingAllTemplatesKeepsOptionsTemplates) {
  Collector c;
  c.feed(ipfixMessage(0, 0,
                      joined({kTemplate, set(2, templateRecord(257, ipv4FlowFields())),
                              set(3, optionsTemplateRecord(258, {{149, 4}, {160, 8}}, 1))})));
  EXPECT_EQ(c.exporter().templates, 3u);
  c.feed(ipfixMessage(0, 0, set(2, templateRecord(2, {}))));
  EXPECT_EQ(c.exporter().templates, 1u);
}

TEST(FlowDecoder, RedefinedTemplateReadsTheNewLayout) {
  Collector c;
  c.feed(ipfixMessage(0, 0, kTemplate));
  const std::vector<Field> swapped{{12, 4}, {8, 4}, {4, 1}, {7, 2}, {11, 2}, {2, 8}, {1, 8}};
  const auto records =
      c.feed(ipfixMessage(0, 0, joined({set(2, templateRecord(256, swapped)), kData})));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(key(records[0]), "198.18.7.3>198.18.7.2:6:80");
}

TEST(FlowDecoder, TemplatesBelongToTheirObservationDomain) {
  Collector c;
  c.feed(ipfixMessage(0, 1, kTemplate));
  EXPECT_TRUE(c.feed(ipfixMessage(0, 2, kData)).empty());
  EXPECT_EQ(c.feed(ipfixMessage(0, 1, kData)).size(), 2u);
  EXPECT_EQ(c.exporter().domains, (std::vector<std::uint32_t>{1, 2}));
}

TEST(FlowDecoder, TwoSourcePortsAreTwoExporters) {
  Collector c;
  c.feed(ipfixMessage(0, 0, joined({kTemplate, kData})));
  const auto other = exporterAt("198.18.7.1", 40001);
  EXPECT_TRUE(c.feed(ipfixMessage(0, 0, kData), other).empty());
  const auto records = c.feed(ipfixMessage(0, 0, joined({kTemplate, kData})), other);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].exporter, c.feed(ipfixMessage(2, 0, kData))[0].exporter);
  EXPECT_EQ(c.decoder.stats().exporters.size(), 2u);
}

TEST(FlowDecoder, EnterpriseAndVariableLengthFieldsAreSkipped) {
  Collector c;
  const std::vector<Field> fields{{8, 4}, {300, 6, 9}, {12, 4}, {82, kVariableLength},
                                  {4, 1}, {11, 2},     {2, 4},  {1, 4}};
  const Bytes record = ByteWriter()
                           .address("198.18.7.2")
                           .u32(0xAAAAAAAA)
                           .u16(0xAAAA)  // enterprise 9's element
                           .address("198.18.7.3")
                           .u8(3)
                           .u8('e')
                           .u8('t')
                           .u8('h')  // interfaceName "eth"
                           .u8(6)
                           .u16(443)
                           .u32(3)
                           .u32(400)
                           .done();
  const Bytes longName = ByteWriter()
                             .address("198.18.7.4")
                             .u32(0)
                             .u16(0)
                             .address("198.18.7.5")
                             .u8(255)
                             .u16(300)
                             .bytes(Bytes(300, std::byte{'x'}))
                             .u8(17)
                             .u16(53)
                             .u32(1)
                             .u32(60)
                             .done();
  const auto records = c.feed(ipfixMessage(
      0, 0, joined({set(2, templateRecord(300, fields)), set(300, joined({record, longName}))})));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(key(records[0]), "198.18.7.2>198.18.7.3:6:443");
  EXPECT_EQ(records[0].bytes, 400u);
  EXPECT_EQ(key(records[1]), "198.18.7.4>198.18.7.5:17:53");
  EXPECT_EQ(c.exporter().malformed, 0u);
}

TEST(FlowDecoder, BiflowCountsTheReverseDirection) {
  Collector c;
  std::vector<Field> fields = ipv4FlowFields();
  fields.push_back({2, 4, 29305});
  fields.push_back({1, 4, 29305});
  const Bytes record = joined({ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1234, 80, 5, 900),
                               ByteWriter().u32(4).u32(3000).done()});
  const auto records =
      c.feed(ipfixMessage(0, 0, joined({set(2, templateRecord(256, fields)), set(256, record)})));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].reversePackets, 4u);
  EXPECT_EQ(records[0].reverseBytes, 3000u);
  EXPECT_EQ(c.exporter().bytes, 3900u);
}

TEST(FlowDecoder, OptionsRecordsAreNoFlows) {
  Collector c;
  const Bytes options = set(3, optionsTemplateRecord(400, {{149, 4}, {160, 8}}, 1));
  const Bytes data = set(400, ByteWriter().u32(0).u64(1'700'000'000'000).done());
  EXPECT_TRUE(c.feed(ipfixMessage(0, 0, joined({options, data}))).empty());
  EXPECT_EQ(c.exporter().malformed, 0u);
  EXPECT_EQ(c.exporter().templates, 1u);
}

TEST(FlowDecoder, PaddingAfterRecordsIsNoRecord) {
  Collector c;
  const Bytes padded = set(256, joined({ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1, 80, 1, 64),
                                        Bytes(3, std::byte{0})}));
  EXPECT_EQ(c.feed(ipfixMessage(0, 0, joined({kTemplate, padded}))).size(), 1u);
  EXPECT_EQ(c.exporter().malformed, 0u);
}

TEST(FlowDecoder, NetflowV9TemplatesAndOptions) {
  Collector c;
  const Bytes options =
      ByteWriter().u16(300).u16(4).u16(8).u16(1).u16(4).u16(34).u16(4).u16(35).u16(4).done();
  std::vector<Field> fields = ipv4FlowFields();
  fields.push_back({22, 4});  // first switched, ms of uptime
  fields.push_back({21, 4});
  const Bytes record = joined({ipv4FlowRecord("198.18.7.2", "198.18.7.3", 17, 9, 53, 2, 120),
                               ByteWriter().u32(90'000).u32(99'000).done()});
  const auto records = c.feed(v9Message(
      1, 5,
      joined({set(0, templateRecord(256, fields, false)), set(1, options), set(256, record)})));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(key(records[0]), "198.18.7.2>198.18.7.3:17:53");
  EXPECT_EQ(records[0].observationDomain, 5u);
  // Uptimes turn into times by the header's clock: 10 s and 1 s before export.
  EXPECT_EQ(records[0].startMs, 1'700'000'000'000u - 10'000);
  EXPECT_EQ(records[0].endMs, 1'700'000'000'000u - 1'000);
  EXPECT_EQ(c.exporter().templates, 2u);
}

TEST(FlowDecoder, NetflowV5Records) {
  Collector c;
  const auto records =
      c.feed(v5Message(10, 2,
                       joined({v5Record("198.18.7.2", "198.18.7.3", 6, 1, 22, 7, 700),
                               v5Record("198.18.7.3", "198.18.7.2", 6, 22, 1, 6, 600)}),
                       1, 2));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(key(records[0]), "198.18.7.2>198.18.7.3:6:22");
  EXPECT_EQ(records[1].bytes, 600u);
  EXPECT_EQ(records[0].observationDomain, 0x0102u);
  EXPECT_EQ(records[0].startMs, 1'700'000'000'000u - 10'000);
}

TEST(FlowDecoder, SequenceGapsAreEstimatesNotErrors) {
  Collector c;
  c.feed(ipfixMessage(0, 0, joined({kTemplate, kData})));  // records 0, 1
  c.feed(ipfixMessage(2, 0, kData));                       // 2, 3
  EXPECT_EQ(c.exporter().gaps, 0u);
  c.feed(ipfixMessage(10, 0, kData));  // 4 to 9 never came
  EXPECT_EQ(c.exporter().gaps, 6u);
  c.feed(ipfixMessage(0, 0, joined({kTemplate, kData})));  // the exporter restarted
  EXPECT_EQ(c.exporter().gaps, 6u);
  EXPECT_EQ(c.exporter().restarts, 1u);
  EXPECT_EQ(c.exporter().malformed, 0u);
}

TEST(FlowDecoder, ImplausibleCountsAreRefused) {
  Collector c;
  const Bytes huge =
      set(256, ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1, 80, std::uint64_t{1} << 40, 100));
  EXPECT_TRUE(c.feed(ipfixMessage(0, 0, joined({kTemplate, huge}))).empty());
  EXPECT_EQ(c.exporter().refused, 1u);
}

TEST(FlowDecoder, LargeFlowsSplitIntoPacketRecordsOfTheSameTotals) {
  FlowRecord flow;
  flow.srcAddress = exporterAt("198.18.7.2", 0).address;
  flow.dstAddress = exporterAt("198.18.7.3", 0).address;
  flow.protocol = 17;
  flow.dstPort = 53;
  flow.packets = 3'000'000'000u;
  flow.bytes = 9'000'000'000u;
  flow.reversePackets = 1;
  flow.reverseBytes = 60;
  FlowRecord icmp = flow;
  icmp.protocol = 1;  // no transport the graph draws
  std::vector<PacketInfo> records;
  appendPacketRecords(std::vector<FlowRecord>{flow, icmp}, records);
  std::uint64_t packets = 0, bytes = 0;
  for (const PacketInfo& r : records) {
    if (r.SrcIP != flow.srcAddress) continue;
    packets += static_cast<std::uint64_t>(r.Count);
    bytes += r.Bytes;
  }
  EXPECT_EQ(packets, flow.packets);
  EXPECT_EQ(bytes, flow.bytes);
  ASSERT_EQ(records.size(), 4u);  // three forward, one reverse
  EXPECT_EQ(records.back().SrcIP, flow.dstAddress);
  EXPECT_EQ(records.back().SrcPort, 53);
  EXPECT_EQ(records.back().Bytes, 60u);
}

struct MalformedCase {
  const char* name;
  Bytes datagram;
};

TEST(FlowDecoder, MalformedDatagramsAreCountedAndKeepWhatCameBefore) {
  const Bytes good = joined({kTemplate, kData});
  Bytes lying = ipfixMessage(0, 0, good);
  lying[3] = std::byte{0xFF};  // a length past the datagram
  Bytes shortSet = ipfixMessage(0, 0, joined({good, ByteWriter().u16(256).u16(2).done()}));
  Bytes setPastEnd =
      ipfixMessage(0, 0, joined({good, ByteWriter().u16(256).u16(400).u32(0).done()}));
  Bytes truncatedTemplate =
      ipfixMessage(0, 0, set(2, ByteWriter().u16(256).u16(3).u16(8).u16(4).done()));
  Bytes lowTemplateId = ipfixMessage(0, 0, set(2, templateRecord(7, ipv4FlowFields())));
  const Bytes headerOnly = ipfixMessage(0, 0, {});
  Bytes v5Short = v5Message(0, 3, v5Record("198.18.7.2", "198.18.7.3", 6, 1, 2, 1, 64));
  const MalformedCase cases[] = {
      {"length past the datagram", lying},
      {"set shorter than its header", shortSet},
      {"set past the message", setPastEnd},
      {"template cut short", truncatedTemplate},
      {"template id of a set", lowTemplateId},
      {"v5 count past its records", v5Short},
      {"v5 of no records", v5Message(0, 0, {})},
      {"header only in part", Bytes(headerOnly.begin(), headerOnly.begin() + 10)},
  };
  for (const MalformedCase& malformed : cases) {
    SCOPED_TRACE(malformed.name);
    Collector c;
    const auto records = c.feed(malformed.datagram);
    EXPECT_EQ(c.exporter().malformed, 1u);
    if (std::string(malformed.name).starts_with("set")) {
      EXPECT_EQ(records.size(), 2u);
    }
  }
}

TEST(FlowDecoder, OtherVersionsAreNoFlows) {
  Collector c;
  c.feed(ByteWriter().u16(7).u16(0).u32(0).done());
  c.feed(ByteWriter().u8(10).done());
  const CollectorStats stats = c.decoder.stats();
  EXPECT_EQ(stats.notFlows, 2u);
  EXPECT_TRUE(stats.exporters.empty());
}

TEST(FlowDecoder, BoundsRefuseWhatPassesThem) {
  FlowLimits limits;
  limits.exporters = 2;
  limits.domainsPerExporter = 2;
  limits.templatesPerDomain = 2;
  limits.fieldsPerTemplate = 7;
  Collector c(limits);
  Bytes many;
  for (std::uint16_t id = 256; id < 260; ++id)
    many = joined({many, templateRecord(id, ipv4FlowFields())});
  c.feed(ipfixMessage(0, 0, set(2, many)));
  EXPECT_EQ(c.exporter().templates, 2u);
  EXPECT_EQ(c.exporter().refused, 2u);
  std::vector<Field> wide = ipv4FlowFields();
  wide.push_back({5, 1});
  c.feed(ipfixMessage(0, 1, set(2, templateRecord(300, wide))));
  EXPECT_EQ(c.exporter().refused, 3u);
  c.feed(ipfixMessage(0, 2, kTemplate));  // a third domain
  EXPECT_EQ(c.exporter().refused, 4u);
  EXPECT_EQ(c.exporter().domains.size(), 2u);
  c.feed(ipfixMessage(0, 0, kData));  // the router delivers flows
  c.feed(ipfixMessage(0, 0, kTemplate), exporterAt("198.18.7.9", 1));
  // A sender that never delivered a flow gives its slot up at once.
  c.feed(ipfixMessage(0, 0, joined({kTemplate, kData})), exporterAt("198.18.7.10", 1));
  EXPECT_EQ(c.decoder.stats().exporters.size(), 2u);
  EXPECT_EQ(c.decoder.stats().exporters[1].address, "198.18.7.10");
  EXPECT_EQ(c.decoder.stats().refusedSenders, 0u);
  // Both delivered: a newcomer waits until the quietest has been quiet long enough.
  c.feed(ipfixMessage(0, 0, kTemplate), exporterAt("198.18.7.11", 1));
  EXPECT_EQ(c.decoder.stats().refusedSenders, 1u);
  c.now += limits.exporterQuiet;
  c.feed(ipfixMessage(0, 0, kTemplate), exporterAt("198.18.7.11", 1));
  EXPECT_EQ(c.decoder.stats().exporters.size(), 2u);
  EXPECT_EQ(c.decoder.stats().refusedSenders, 1u);
}

// Datagrams softflowd sent for a capture of 40 flows, 400 packets and
// 258,589 IP bytes (and one of 12 IPv6 flows, 60 packets, 38,118 bytes).
struct RecordedExport {
  const char* prefix;
  std::uint64_t flows;
  std::uint64_t packets;
  std::uint64_t bytes;
};

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes bytes;
  for (char ch : text) bytes.push_back(static_cast<std::byte>(ch));
  return bytes;
}

TEST(FlowDecoder, RecordedSoftflowdExportsAddUpToTheirCapture) {
  const RecordedExport exports[] = {
      {"softflowd-v10-0", 40, 400, 258589},       {"softflowd-v9-0", 40, 400, 258589},
      {"softflowd-v5-0", 40, 400, 258589},        {"softflowd-v10-milli-", 40, 400, 258589},
      {"softflowd-v10-biflow-", 40, 400, 258589}, {"softflowd-v10-ipv6-", 12, 60, 38118},
      {"softflowd-v9-ipv6-", 12, 60, 38118},
  };
  for (const RecordedExport& e : exports) {
    SCOPED_TRACE(e.prefix);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(HOSTLOOM_FLOWS_CORPUS_DIR)) {
      if (entry.path().filename().string().starts_with(e.prefix)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    Collector c;
    std::map<std::string, int> flows;
    for (const auto& file : files) {
      for (const FlowRecord& r : c.feed(readFile(file)))
        ++flows[key(r) + std::to_string(r.srcPort)];
    }
    const ExporterStats stats = c.exporter();
    EXPECT_EQ(stats.packets, e.packets);
    EXPECT_EQ(stats.bytes, e.bytes);
    EXPECT_EQ(stats.malformed, 0u);
    EXPECT_EQ(stats.refused, 0u);
    EXPECT_EQ(stats.gaps, 0u);
    // A biflow may fold both directions of one conversation into one record.
    if (std::string(e.prefix).find("biflow") == std::string::npos) {
      EXPECT_EQ(flows.size(), e.flows);
    }
  }
}

}  // namespace
}  // namespace hostloom::flows
