// Encoding speed of the graph messages on a large graph, in bytes of output
// per second, beside RapidJSON's writer producing the same records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "address_values.hpp"
#include "common/allocation_counter.hpp"
#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "graph/graph_types.hpp"
#include "graph/text_forms.hpp"
#include "server/graph_encoding.hpp"
#include "server/json/message_writer.hpp"

#ifdef HOSTLOOM_BENCH_RAPIDJSON
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

// Every allocation in the process is counted (common/allocation_counter), so a
// benchmark can report how many happen per encoded message once its output
// buffer has grown.
namespace {

namespace graph = hostloom::graph;
using hostloom::bench::allocationCount;

constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kEdges = 1'000'000;

std::string ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string macText(std::uint64_t value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int octet = 5; octet >= 0; --octet) {
    const auto byte = static_cast<unsigned>((value >> (octet * 8)) & 0xFF);
    if (!text.empty()) text += ':';
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

// A graph shaped like a busy network: private and public IPv4 hosts, most
// with a hardware address, conversations over the common protocols.
graph::GraphSnapshot makeSnapshot() {
  std::mt19937_64 random(20240601);
  graph::GraphSnapshot snapshot;
  snapshot.Nodes.reserve(kNodes);
  for (std::size_t i = 0; i < kNodes; ++i) {
    const auto address = static_cast<std::uint32_t>(random());
    const std::string name = ipv4Text(i % 4 == 0 ? address : (0xC0A80000u | (address & 0xFFFF)));
    snapshot.Nodes.push_back(graph::Node{"node-" + std::to_string(i + 1) + "-" + name, name,
                                         i % 10 == 0 ? std::string() : macText(random())});
  }
  constexpr const char* kProtocols[] = {"TCP", "UDP", "TCP", "UDP", "SCTP", "UDPLite"};
  constexpr std::uint16_t kPorts[] = {443, 80, 53, 123, 22, 8080, 5353, 3478};
  snapshot.Edges.reserve(kEdges);
  for (std::size_t i = 0; i < kEdges; ++i) {
    const auto source = static_cast<std::uint32_t>(random() % kNodes);
    const auto target = static_cast<std::uint32_t>(random() % kNodes);
    const std::uint16_t port =
        i % 3 == 0 ? static_cast<std::uint16_t>(random() % 65536) : kPorts[random() % 8];
    snapshot.Edges.push_back(
        graph::SnapshotEdge{source, target, kProtocols[random() % 6], port,
                            static_cast<std::int64_t>(1 + random() % 100'000)});
  }
  return snapshot;
}

const graph::GraphSnapshot& sharedSnapshot() {
  static const graph::GraphSnapshot snapshot = makeSnapshot();
  return snapshot;
}

void reportCounters(benchmark::State& state, std::size_t bytesPerMessage,
                    std::int64_t allocations) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerMessage) * state.iterations());
  state.counters["message_MB"] = static_cast<double>(bytesPerMessage) / 1e6;
  state.counters["allocs_per_message"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// Times `write(out)` into one reused buffer, grown once before timing as a
// reused pool buffer would be, and counts what the timed writes allocate.
template <typename Write>
void measureWriter(benchmark::State& state, Write write) {
  std::string out;
  write(out);
  const std::uint64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    out.clear();
    write(out);
    benchmark::DoNotOptimize(out.data());
  }
  reportCounters(state, out.size(),
                 static_cast<std::int64_t>(allocationCount() - allocationsBefore));
}

void BM_WriteSnapshot(benchmark::State& state) {
  const graph::GraphSnapshot& snapshot = sharedSnapshot();
  measureWriter(state,
                [&](std::string& out) { hostloom::server::json::writeSnapshot(out, snapshot); });
}
BENCHMARK(BM_WriteSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HOSTLOOM_BENCH_RAPIDJSON
// The same records and keys through RapidJSON's writer, which escapes only
// what JSON requires and does not check UTF-8. With `prefetch`, the edge ends
// are fetched ahead the way our snapshot writer does it, so that the two
// writers are compared on equal memory access.
template <bool prefetch>
void writeSnapshotWithRapidJson(rapidjson::Writer<rapidjson::StringBuffer>& writer,
                                const graph::GraphSnapshot& snapshot) {
  auto string = [&writer](const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  };
  writer.StartObject();
  writer.Key("nodes");
  writer.StartArray();
  for (const graph::Node& node : snapshot.Nodes) {
    writer.StartObject();
    writer.Key("id");
    string(node.ID);
    writer.Key("name");
    string(node.Name);
    writer.Key("mac");
    string(node.MAC);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("edges");
  writer.StartArray();
  for (std::size_t i = 0; i < snapshot.Edges.size(); ++i) {
    const graph::SnapshotEdge& edge = snapshot.Edges[i];
    if constexpr (prefetch) {
      if (i + 16 < snapshot.Edges.size()) {
        __builtin_prefetch(&snapshot.Nodes[snapshot.Edges[i + 16].Source]);
        __builtin_prefetch(&snapshot.Nodes[snapshot.Edges[i + 16].Target]);
      }
      if (i + 8 < snapshot.Edges.size()) {
        __builtin_prefetch(snapshot.Nodes[snapshot.Edges[i + 8].Source].ID.data());
        __builtin_prefetch(snapshot.Nodes[snapshot.Edges[i + 8].Target].ID.data());
      }
    }
    char label[64];
    const std::size_t protocolLength = std::min<std::size_t>(edge.Protocol.size(), 32);
    char* cursor = std::copy_n(edge.Protocol.data(), protocolLength, label);
    *cursor++ = ':';
    cursor = std::to_chars(cursor, label + sizeof label, edge.DstPort).ptr;
    *cursor++ = ' ';
    *cursor++ = '(';
    cursor = std::to_chars(cursor, label + sizeof label, edge.Count).ptr;
    *cursor++ = ')';
    writer.StartObject();
    writer.Key("source");
    string(snapshot.Nodes[edge.Source].ID);
    writer.Key("target");
    string(snapshot.Nodes[edge.Target].ID);
    writer.Key("label");
    writer.String(label, static_cast<rapidjson::SizeType>(cursor - label));
    writer.Key("protocol");
    string(edge.Protocol);
    writer.Key("dstPort");
    writer.Uint(edge.DstPort);
    writer.Key("count");
    writer.Int64(edge.Count);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
}

template <bool prefetch>
void BM_RapidJsonSnapshot(benchmark::State& state) {
  const graph::GraphSnapshot& snapshot = sharedSnapshot();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writeSnapshotWithRapidJson<prefetch>(writer, snapshot);
  const std::uint64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    buffer.Clear();
    writer.Reset(buffer);
    writeSnapshotWithRapidJson<prefetch>(writer, snapshot);
    buffer.Put('\n');
    benchmark::DoNotOptimize(buffer.GetString());
  }
  reportCounters(state, buffer.GetSize(),
                 static_cast<std::int64_t>(allocationCount() - allocationsBefore));
}
BENCHMARK_TEMPLATE(BM_RapidJsonSnapshot, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RapidJsonSnapshot, true)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// A busy 200 ms period: a few new hosts and many edge updates.
void BM_WriteDelta(benchmark::State& state) {
  const graph::GraphSnapshot& snapshot = sharedSnapshot();
  graph::GraphDelta delta;
  for (std::size_t i = 0; i < 100; ++i) delta.AddNodes.push_back(snapshot.Nodes[i]);
  for (std::size_t i = 0; i < 10'000; ++i) {
    const graph::SnapshotEdge& edge = snapshot.Edges[i];
    graph::Edge update;
    update.Source = snapshot.Nodes[edge.Source].ID;
    update.Target = snapshot.Nodes[edge.Target].ID;
    update.Protocol = edge.Protocol;
    update.DstPort = edge.DstPort;
    update.Count = edge.Count;
    update.Label = graph::edgeLabel(edge.Protocol, edge.DstPort, edge.Count);
    delta.UpdateEdges.push_back(std::move(update));
  }
  measureWriter(state, [&](std::string& out) { hostloom::server::json::writeDelta(out, delta); });
}
BENCHMARK(BM_WriteDelta)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::size_t kBusyConversations = 20'000;

hostloom::PacketInfo packetOf(const graph::GraphSnapshot& snapshot,
                              const graph::SnapshotEdge& edge) {
  hostloom::PacketInfo packet;
  packet.SrcIP = hostloom::testing::ip(snapshot.Nodes[edge.Source].Name);
  packet.DstIP = hostloom::testing::ip(snapshot.Nodes[edge.Target].Name);
  packet.SrcMAC = hostloom::testing::mac(snapshot.Nodes[edge.Source].MAC);
  packet.DstMAC = hostloom::testing::mac(snapshot.Nodes[edge.Target].MAC);
  packet.Protocol = hostloom::testing::protocol(edge.Protocol);
  packet.DstPort = edge.DstPort;
  return packet;
}

// `count` packets over the first conversations of the shared graph, skewed
// towards a few busy ones as real traffic is.
std::vector<hostloom::PacketInfo> busyPeriod(std::size_t count) {
  const graph::GraphSnapshot& snapshot = sharedSnapshot();
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<hostloom::PacketInfo> packets;
  packets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto pick = static_cast<std::size_t>(std::pow(uniform(random), 3) * kBusyConversations);
    packets.push_back(packetOf(snapshot, snapshot.Edges[pick]));
  }
  return packets;
}

void feed(graph::Graph& graph, std::span<const hostloom::PacketInfo> packets) {
  constexpr std::size_t kBatch = 100;
  for (std::size_t i = 0; i < packets.size(); i += kBatch) {
    graph.ProcessPacketBatch(packets.subspan(i, std::min(kBatch, packets.size() - i)));
  }
}

// One busy 200 ms period through the delta task's own path: the graph's
// journal drained and encoded into what the pages receive. Arg: packets in
// the period (200,000 is 1 Mpps), over 20,000 conversations that already
// have their edges. Only the drain and the encoding are timed.
void BM_DrainAndEncodeBusyPeriod(benchmark::State& state) {
  const graph::GraphSnapshot& snapshot = sharedSnapshot();
  std::vector<hostloom::PacketInfo> everyConversation;
  for (std::size_t i = 0; i < kBusyConversations; ++i) {
    everyConversation.push_back(packetOf(snapshot, snapshot.Edges[i]));
  }
  const std::vector<hostloom::PacketInfo> period =
      busyPeriod(static_cast<std::size_t>(state.range(0)));
  graph::Graph graph;
  feed(graph, everyConversation);
  std::string buffer;
  (void)hostloom::server::encodeDeltas(graph, buffer);
  std::size_t bytes = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    feed(graph, period);
    const std::uint64_t before = allocationCount();
    state.ResumeTiming();
    const auto messages = hostloom::server::encodeDeltas(graph, buffer);
    state.PauseTiming();
    allocations += allocationCount() - before;
    bytes = 0;
    for (const auto& message : messages) bytes += message->size();
    state.ResumeTiming();
  }
  reportCounters(state, bytes, static_cast<std::int64_t>(allocations));
}
BENCHMARK(BM_DrainAndEncodeBusyPeriod)
    ->Arg(20'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
