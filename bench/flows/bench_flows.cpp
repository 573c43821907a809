// Flow records folded per second on one core, from datagram to graph: the
// decoder with its template cache, the records it makes, and the graph's
// fold; IPFIX datagrams carry 10,000 distinct flows in turn (made with the
// exporter's encoder), v9 the datagrams softflowd sent. Also the
// exporter's cost per exported record and the heap each step takes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/allocation_counter.hpp"
#include "flows/flow_cache.hpp"
#include "flows/flow_collector.hpp"
#include "flows/flow_decoder.hpp"
#include "flows/ipfix_encoder.hpp"
#include "graph/graph.hpp"

namespace {

using namespace hostloom;
using namespace hostloom::flows;

constexpr std::size_t kFlows = 10'000;

IpAddress v4(std::uint32_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 198;
  bytes[1] = 18;
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
  return ipAddress(4, bytes);
}

std::vector<ExportedFlow> syntheticFlows() {
  std::vector<ExportedFlow> flows;
  for (std::uint32_t i = 0; i < kFlows; ++i) {
    ExportedFlow flow;
    flow.srcAddress = v4(i % 1000);
    flow.dstAddress = v4(1000 + i % 97);
    flow.protocol = i % 3 == 0 ? 17 : 6;
    flow.srcPort = static_cast<std::uint16_t>(10'000 + i);
    flow.dstPort = static_cast<std::uint16_t>(80 + i % 50);
    flow.packets = 1 + i % 20;
    flow.bytes = flow.packets * 500;
    flows.push_back(flow);
  }
  return flows;
}

// The template message first, then datagrams of data only.
std::vector<std::vector<std::byte>> ipfixDatagrams() {
  IpfixEncoder encoder(0);
  std::vector<std::vector<std::byte>> datagrams = encoder.encode({}, 0, true);
  for (auto& message : encoder.encode(syntheticFlows(), 0, false)) {
    datagrams.push_back(std::move(message));
  }
  return datagrams;
}

std::vector<std::vector<std::byte>> recorded(const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(HOSTLOOM_FLOWS_CORPUS_DIR)) {
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::byte>> datagrams;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto& bytes = datagrams.emplace_back();
    for (char ch : text) bytes.push_back(static_cast<std::byte>(ch));
  }
  return datagrams;
}

// Decodes and folds `datagrams` (the first only once: its templates) round
// and round; counts the flow records folded.
void foldDatagrams(benchmark::State& state, const std::vector<std::vector<std::byte>>& datagrams,
                   bool intoGraph) {
  FlowDecoder decoder;
  graph::Graph g;
  std::vector<FlowRecord> flows;
  std::vector<PacketInfo> records;
  const ExporterAddress from{v4(1), 4739};
  decoder.decode(from, datagrams.front(), {}, flows);
  std::size_t next = 1 % datagrams.size();
  std::uint64_t folded = 0;
  const std::uint64_t allocationsBefore = bench::allocationCount();
  for (auto _ : state) {
    flows.clear();
    records.clear();
    decoder.decode(from, datagrams[next], {}, flows);
    appendPacketRecords(flows, records);
    if (intoGraph) g.ProcessPacketBatch(records);
    benchmark::DoNotOptimize(records.data());
    folded += flows.size();
    if (++next == datagrams.size()) next = datagrams.size() > 1 ? 1 : 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(folded));
  state.counters["allocs/record"] =
      benchmark::Counter(static_cast<double>(bench::allocationCount() - allocationsBefore) /
                         static_cast<double>(folded ? folded : 1));
}

void BM_IpfixDecode(benchmark::State& state) {
  foldDatagrams(state, ipfixDatagrams(), false);
}
void BM_IpfixDecodeAndFold(benchmark::State& state) {
  foldDatagrams(state, ipfixDatagrams(), true);
}
void BM_NetflowV9DecodeAndFold(benchmark::State& state) {
  std::vector<std::vector<std::byte>> datagrams = recorded("softflowd-v9-0");
  foldDatagrams(state, datagrams, true);
}
void BM_SoftflowdIpfixDecodeAndFold(benchmark::State& state) {
  foldDatagrams(state, recorded("softflowd-v10-0"), true);
}

// The exporter per record: the cache takes a batch of records of 10,000
// edges, then every flow is taken and encoded.
void BM_ExportPerRecord(benchmark::State& state) {
  std::vector<PacketInfo> batch;
  for (const ExportedFlow& flow : syntheticFlows()) {
    PacketInfo info;
    info.SrcIP = flow.srcAddress;
    info.DstIP = flow.dstAddress;
    info.Protocol = flow.protocol == 6 ? TransportProtocol::TCP : TransportProtocol::UDP;
    info.DstPort = flow.dstPort;
    info.Bytes = 500;
    batch.push_back(info);
  }
  FlowCache cache(std::chrono::seconds(60), std::chrono::seconds(15));
  IpfixEncoder encoder(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    cache.add(batch, {}, {});
    const auto flows = cache.takeDue({}, true);
    for (const auto& message : encoder.encode(flows, 0, false)) bytes += message.size();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
  state.counters["bytes/record"] = benchmark::Counter(
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * batch.size()));
}

// Heap asked for while the graph takes 100,000 distinct collected flows
// (edges), growth included: an upper bound of what it holds.
void BM_GraphBytesPer100kFlows(benchmark::State& state) {
  std::vector<PacketInfo> records;
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    PacketInfo info;
    info.SrcIP = v4(i % 5000);
    info.DstIP = v4(5000 + i / 5000);
    info.Protocol = TransportProtocol::TCP;
    info.DstPort = static_cast<std::uint16_t>(i % 20);
    info.Count = 3;
    info.Bytes = 1500;
    records.push_back(info);
  }
  double held = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocatedBytes();
    {
      graph::Graph g;
      g.ProcessPacketBatch(records);
      held = static_cast<double>(bench::allocatedBytes() - before);
      benchmark::DoNotOptimize(g.edgeCount());
    }
  }
  state.counters["allocMiB/100k"] = held / (1024.0 * 1024.0);
}

BENCHMARK(BM_IpfixDecode);
BENCHMARK(BM_IpfixDecodeAndFold);
BENCHMARK(BM_SoftflowdIpfixDecodeAndFold);
BENCHMARK(BM_NetflowV9DecodeAndFold);
BENCHMARK(BM_ExportPerRecord);
BENCHMARK(BM_GraphBytesPer100kFlows)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
