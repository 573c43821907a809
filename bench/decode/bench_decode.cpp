// Decoder cost per frame on typical frames, and the cost of the address
// texts the capture loop writes for every packet. The allocation counter
// shows that neither touches the heap.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/address_text.hpp"
#include "common/allocation_counter.hpp"
#include "decode/decoder.hpp"

using hostloom::bench::allocationCount;

namespace {

using hostloom::decode::DecodedPacket;
using hostloom::decode::LinkType;

constexpr LinkType kEthernet = 1;

// std::byte takes no implicit conversion from an integer, so the frame literals are converted one
// by one. This runs while the namespace-scope frames are initialized, before main and outside the
// timed loops.
std::vector<std::byte> bytesOf(std::initializer_list<std::uint8_t> values) {
  std::vector<std::byte> bytes;
  for (std::uint8_t value : values) bytes.push_back(std::byte{value});
  return bytes;
}

// A TCP acknowledgment with timestamps: 192.0.2.10:51000 -> 198.51.100.7:443.
const std::vector<std::byte> kEthernetIpv4Tcp =
    bytesOf({0xa4, 0x5e, 0x60, 0xc2, 0x9d, 0xee, 0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01, 0x08, 0x00,  //
             0x45, 0x00, 0x00, 0x34, 0x1c, 0x46, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,              //
             0xc0, 0x00, 0x02, 0x0a, 0xc6, 0x33, 0x64, 0x07,                                      //
             0xc7, 0x38, 0x01, 0xbb, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00,              //
             0x80, 0x10, 0x01, 0xf5, 0x00, 0x00, 0x00, 0x00,                                      //
             0x01, 0x01, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02});

// A DNS query over IPv6: 2001:db8::10:5353 -> 2001:db8::1:0:0:1:53.
const std::vector<std::byte> kEthernetIpv6Udp =
    bytesOf({0xa4, 0x5e, 0x60, 0xc2, 0x9d, 0xee, 0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01, 0x86, 0xdd,  //
             0x60, 0x00, 0x00, 0x00, 0x00, 0x28, 0x11, 0x40,                                      //
             0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
             0,    0x10,  //
             0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,    0,    1,    0,    0,    0,    0,
             0,    1,                                         //
             0x14, 0xe9, 0x00, 0x35, 0x00, 0x28, 0x00, 0x00,  //
             0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0,    0,    0,    0,    0,    0,    7,    'e',
             'x',  'a',  'm',  'p',  //
             'l',  'e',  3,    'c',  'o',  'm',  0,    0x00, 0x1c, 0x00, 0x01, 0,    0,    0,
             0,    0});

// 802.1Q, then GRE over IPv4 carrying IPv4/TCP: the longest common walk.
const std::vector<std::byte> kVlanGreTunnel =
    bytesOf({0xa4, 0x5e, 0x60, 0xc2, 0x9d, 0xee, 0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01, 0x81, 0x00,  //
             0x00, 0x64, 0x08, 0x00,                                                              //
             0x45, 0x00, 0x00, 0x4c, 0x00, 0x01, 0x00, 0x00, 0x40, 0x2f, 0x00, 0x00,              //
             0xc0, 0x00, 0x02, 0x0a, 0xc6, 0x33, 0x64, 0x07,                                      //
             0x20, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x2a,                                      //
             0x45, 0x00, 0x00, 0x28, 0x00, 0x02, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00,              //
             0x0a, 0x00, 0x00, 0x01, 0x0a, 0x00, 0x00, 0x02,                                      //
             0x04, 0x57, 0x08, 0xae, 0,    0,    0,    1,    0,    0,    0,    0,    0x50, 0x02,
             0x20, 0x00, 0,    0,    0,    0});

// Expects `before` to be read right before the timed loop, and must itself run right after it.
// kAvgIterations divides the difference by the iteration count: 2000 allocations over 1000
// iterations show as 2.
void reportAllocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(allocationCount() - before), benchmark::Counter::kAvgIterations);
}

void decodeFrame(benchmark::State& state, const std::vector<std::byte>& frame) {
  // A decoder that gave up early on a frame would look fast, so a frame without a transport layer
  // ends the benchmark with an error instead of a time.
  if (hostloom::decode::decode(frame, kEthernet).transport == hostloom::decode::Transport::None) {
    state.SkipWithError("the frame does not decode to a transport layer");
    return;
  }
  // Read after the check above, so that whatever that first decode allocates stays out of the
  // result.
  const std::size_t before = allocationCount();
  for (auto _ : state) {
    DecodedPacket packet = hostloom::decode::decode(frame, kEthernet);
    // Makes the packet count as used; otherwise the compiler could drop decoding work whose result
    // nobody reads.
    benchmark::DoNotOptimize(packet);
  }
  reportAllocations(state, before);
}

void BM_DecodeEthernetIpv4Tcp(benchmark::State& state) {
  decodeFrame(state, kEthernetIpv4Tcp);
}
void BM_DecodeEthernetIpv6Udp(benchmark::State& state) {
  decodeFrame(state, kEthernetIpv6Udp);
}
void BM_DecodeVlanGreTunnel(benchmark::State& state) {
  decodeFrame(state, kVlanGreTunnel);
}

void formatSource(benchmark::State& state, const std::vector<std::byte>& frame) {
  const DecodedPacket packet = hostloom::decode::decode(frame, kEthernet);
  char text[hostloom::hostloom::kMaxIpText];
  for (auto _ : state) {
    benchmark::DoNotOptimize(hostloom::hostloom::formatIp(packet.ipVersion, packet.srcIp, text));
    benchmark::ClobberMemory();
  }
}

void BM_FormatIpv4(benchmark::State& state) {
  formatSource(state, kEthernetIpv4Tcp);
}
// The source 2001:db8::10 has five zero groups in a row; BM_FormatIpv6Full is the counterpart
// without any.
void BM_FormatIpv6(benchmark::State& state) {
  formatSource(state, kEthernetIpv6Udp);
}

void BM_FormatIpv6Full(benchmark::State& state) {
  DecodedPacket packet;
  packet.ipVersion = 6;
  packet.srcIp = {0x20, 0x01, 0x0d, 0xb8, 0x85, 0xa3, 0x08, 0xd3,
                  0x13, 0x19, 0x8a, 0x2e, 0x03, 0x70, 0x73, 0x44};
  char text[hostloom::hostloom::kMaxIpText];
  for (auto _ : state) {
    benchmark::DoNotOptimize(hostloom::hostloom::formatIp(packet.ipVersion, packet.srcIp, text));
    benchmark::ClobberMemory();
  }
}

void BM_FormatMac(benchmark::State& state) {
  const std::array<std::uint8_t, 6> mac{0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01};
  char text[hostloom::hostloom::kMacText];
  for (auto _ : state) {
    benchmark::DoNotOptimize(hostloom::hostloom::formatMac(mac, text));
    benchmark::ClobberMemory();
  }
}

// Everything the capture loop asks of the decoder for one packet.
void summarize(benchmark::State& state, const std::vector<std::byte>& frame) {
  using namespace hostloom::decode;
  // Four separate buffers let all the texts of one packet exist side by side, and being on the
  // stack they add nothing to the allocation count.
  char srcIp[kMaxIpText], dstIp[kMaxIpText], srcMac[kMacText], dstMac[kMacText];
  const std::size_t before = allocationCount();
  for (auto _ : state) {
    // Decoding is inside the loop here, unlike in formatSource, so the time covers the whole step;
    // subtracting the matching BM_Decode result gives roughly the share of the texts.
    const DecodedPacket packet = decode(frame, kEthernet);
    benchmark::DoNotOptimize(formatIp(packet.ipVersion, packet.srcIp, srcIp));
    benchmark::DoNotOptimize(formatIp(packet.ipVersion, packet.dstIp, dstIp));
    benchmark::DoNotOptimize(formatMac(packet.srcMac, srcMac));
    benchmark::DoNotOptimize(formatMac(packet.dstMac, dstMac));
    // The name needs no buffer from the caller, but its result is still marked as used so that the
    // lookup is not removed.
    benchmark::DoNotOptimize(transportName(packet.transport));
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
}

void BM_SummaryEthernetIpv4Tcp(benchmark::State& state) {
  summarize(state, kEthernetIpv4Tcp);
}
// Also formats the destination 2001:db8::1:0:0:1, whose two zero runs are equally long, two groups
// each; BM_FormatIpv6 covers only the source.
void BM_SummaryEthernetIpv6Udp(benchmark::State& state) {
  summarize(state, kEthernetIpv6Udp);
}

// A benchmark function runs only once it is registered here, so a new one needs its own line.
BENCHMARK(BM_DecodeEthernetIpv4Tcp);
BENCHMARK(BM_DecodeEthernetIpv6Udp);
BENCHMARK(BM_DecodeVlanGreTunnel);
BENCHMARK(BM_FormatIpv4);
BENCHMARK(BM_FormatIpv6);
BENCHMARK(BM_FormatIpv6Full);
BENCHMARK(BM_FormatMac);
BENCHMARK(BM_SummaryEthernetIpv4Tcp);
BENCHMARK(BM_SummaryEthernetIpv6Udp);

}  // namespace

// Stays outside the unnamed namespace because it defines main. The registrations above are static
// objects, so they are complete before main looks for benchmarks to run.
BENCHMARK_MAIN();
