// The host name reader's cost per DNS answer frame, as the capture loop
// calls it (decoded frame in, pairs into the table), and per frame that
// carries no names (the port check alone). The allocation counter shows that
// an answer repeating a known name allocates nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/allocation_counter.hpp"
#include "decode/decoder.hpp"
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
  hostloom::names::observeFrame(packet, frame, table);  // the name is known from here on
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    hostloom::names::observeFrame(packet, frame, table);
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

}  // namespace

BENCHMARK_MAIN();
