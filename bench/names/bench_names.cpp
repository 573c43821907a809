// The host name reader's cost per DNS answer frame, as the capture loop
// called it before the hand-off (decoded frame in, pairs into the table),
// and per frame that carries no names (the port check alone). The
// allocation counter shows that an answer repeating a known name allocates
// nothing. Then the capture thread's share of a mix of twenty frames, one a
// DNS answer: without names, with the answer read in line, and with it
// handed to the reading thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/allocation_counter.hpp"
#include "decode/decoder.hpp"
#include "names/name_hand_off.hpp"
#include "names/name_reader.hpp"
#include "names/name_table.hpp"

using hostloom::bench::allocationCount;

namespace {

constexpr hostloom::decode::LinkType kEthernet = 1;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void putName(std::vector<std::uint8_t>& out, std::string_view dotted) {
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
  }
  out.push_back(0);
}

// www.example.org CNAME edge7.cdn.example.net, which has A 198.51.100.9:
// the shape most answers for popular names take.
std::vector<std::uint8_t> dnsAnswer() {
  std::vector<std::uint8_t> m;
  for (const std::uint16_t field : {0x1234, 0x8180, 1, 2, 0, 0}) put16(m, field);
  putName(m, "www.example.org");
  put16(m, 1);
  put16(m, 1);
  m.insert(m.end(), {0xC0, 0x0C});
  for (const std::uint16_t field : {5, 1, 0, 300, 23}) put16(m, field);
  putName(m, "edge7.cdn.example.net");
  putName(m, "edge7.cdn.example.net");
  for (const std::uint16_t field : {1, 1, 0, 60, 4}) put16(m, field);
  m.insert(m.end(), {198, 51, 100, 9});
  return m;
}

std::vector<std::byte> udpFrame(std::uint16_t srcPort, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f{0xa4, 0x5e, 0x60, 0xc2, 0x9d, 0xee, 0x00,
                              0x1b, 0x21, 0x3a, 0x4f, 0x01, 0x08, 0x00};
  const auto udpLength = static_cast<std::uint16_t>(8 + payload.size());
  f.insert(f.end(), {0x45, 0x00});
  put16(f, static_cast<std::uint16_t>(20 + udpLength));
  f.insert(f.end(), {0, 0, 0x40, 0, 64, 17, 0, 0, 192, 0, 2, 53, 192, 0, 2, 10});
  put16(f, srcPort);
  put16(f, 40000);
  put16(f, udpLength);
  put16(f, 0);
  f.insert(f.end(), payload.begin(), payload.end());
  std::vector<std::byte> bytes;
  for (const std::uint8_t b : f) bytes.push_back(std::byte{b});
  return bytes;
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(allocationCount() - before), benchmark::Counter::kAvgIterations);
}

void observe(benchmark::State& state, std::uint16_t srcPort) {
  const std::vector<std::byte> frame = udpFrame(srcPort, dnsAnswer());
  const auto packet = hostloom::decode::decode(frame, kEthernet);
  hostloom::names::NameTable table;
  hostloom::names::readNames(packet, frame, table);  // the name is known from here on
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    hostloom::names::readNames(packet, frame, table);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
}

void BM_DnsAnswerIntoTable(benchmark::State& state) {
  observe(state, 53);
}
BENCHMARK(BM_DnsAnswerIntoTable);

// The same bytes from another port: what every other frame pays.
void BM_FrameWithoutNames(benchmark::State& state) {
  observe(state, 443);
}
BENCHMARK(BM_FrameWithoutNames);

// Nineteen frames without names, then an answer, each decoded as the
// capture thread decodes it; `names` is what the thread does with a frame
// besides.
constexpr int kFramesPerAnswer = 20;

template <typename Names>
void decodeMix(benchmark::State& state, Names&& names) {
  const std::vector<std::byte> answer = udpFrame(53, dnsAnswer());
  const std::vector<std::byte> other = udpFrame(443, std::vector<std::uint8_t>(120, 0x17));
  for (auto _ : state) {
    for (int i = 1; i < kFramesPerAnswer; ++i) {
      const auto packet = hostloom::decode::decode(other, kEthernet);
      benchmark::DoNotOptimize(packet);
      names(packet, other);
    }
    const auto packet = hostloom::decode::decode(answer, kEthernet);
    benchmark::DoNotOptimize(packet);
    names(packet, answer);
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerAnswer);
}

void BM_MixWithoutNames(benchmark::State& state) {
  decodeMix(state, [](const auto&, const auto&) {});
}
BENCHMARK(BM_MixWithoutNames)->UseRealTime();

void BM_MixNamesReadInLine(benchmark::State& state) {
  hostloom::names::NameTable table;
  decodeMix(state, [&table](const auto& packet, const auto& frame) {
    hostloom::names::readNames(packet, frame, table);
  });
}
BENCHMARK(BM_MixNamesReadInLine)->UseRealTime();

void BM_MixNamesHandedOver(benchmark::State& state) {
  hostloom::names::NameTable table;
  std::uint64_t dropped = 0;
  {
    hostloom::names::NameHandOff handOff(table, hostloom::names::WhenBehind::Drop);
    decodeMix(state, [&handOff](const auto& packet, const auto& frame) {
      handOff.observeFrame(packet, frame);
    });
    dropped = handOff.dropped();
  }
  // Above zero, the reading thread fell behind and the figure flatters.
  state.counters["dropped/answer"] =
      benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MixNamesHandedOver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
