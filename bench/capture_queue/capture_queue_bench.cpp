// Per-record cost of the capture side after warm-up, and proof that it
// allocates nothing per record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture/packet_batcher.hpp"
#include "capture/packet_info_chan.hpp"
#include "capture/to_packet_info.hpp"
#include "common/allocation_counter.hpp"
#include "decode/decoder.hpp"

namespace hostloom::capture {
namespace {

using bench::allocationCount;

// An Ethernet, IPv6, TCP frame: the longest address texts the record holds.
std::vector<std::byte> ipv6TcpFrame() {
  const std::uint8_t bytes[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f, 0x00, 0x1a, 0x2b, 0x3c, 0x4d,
                                0x5e, 0x86, 0xdd,                              //
                                0x60, 0,    0,    0,    0,    20,   6,    64,  //
                                0x20, 0x01, 0x0d, 0xb8, 0x85, 0xa3, 0x12, 0x34, 0x56, 0x78, 0x9a,
                                0xbc, 0xde, 0xf0, 0x11, 0x22, 0x2a, 0x00, 0x14, 0x50, 0x40, 0x01,
                                0x08, 0x20, 0,    0,    0,    0,    0,    0,    0x20, 0x0e,  //
                                0xc7, 0x38, 0x01, 0xbb, 0,    0,    0,    1,    0,    0,    0,
                                0,    0x50, 0x10, 0xff, 0xff, 0,    0,    0,    0};
  std::vector<std::byte> frame(sizeof bytes);
  for (std::size_t i = 0; i < sizeof bytes; ++i) frame[i] = std::byte{bytes[i]};
  return frame;
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_record"] = benchmark::Counter(
      static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

// Decoding a frame and filling a reused record.
void BM_DecodeToPacketInfo(benchmark::State& state) {
  const std::vector<std::byte> frame = ipv6TcpFrame();
  PacketInfo record;
  toPacketInfo(decode::decode(frame, 1), record);  // warm-up: buffers sized once
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(toPacketInfo(decode::decode(frame, 1), record));
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_DecodeToPacketInfo);

// Sending records through the 1000-place queue to the batcher task running
// on its own thread, which hands batches of 100 to an empty sink.
// The queue with the batcher task taking from it on its own thread; the task
// ends when this goes.
struct QueueWithBatcher {
  QueueWithBatcher() = default;
  QueueWithBatcher(const QueueWithBatcher&) = delete;
  QueueWithBatcher& operator=(const QueueWithBatcher&) = delete;
  ~QueueWithBatcher() {
    chan.close();
    batcherTask.join();
    benchmark::DoNotOptimize(handedOver.load());
  }

  PacketInfoChan chan;
  std::atomic<std::uint64_t> handedOver{0};
  PacketBatcher batcher{[this](std::span<const PacketInfo> batch) { handedOver += batch.size(); }};
  std::thread batcherTask{[this] {
    PeriodicTicker ticker;
    runPacketBatcher(chan, batcher, ticker);
  }};
};

void BM_QueueToBatcher(benchmark::State& state) {
  const std::vector<std::byte> frame = ipv6TcpFrame();
  QueueWithBatcher queue;
  PacketInfoChan& chan = queue.chan;
  PacketInfo record;
  toPacketInfo(decode::decode(frame, 1), record);
  // Two rounds through the queue give every slot its buffers.
  for (std::size_t i = 0; i < 2 * PacketInfoChan::kCapacity + kBatchSize; ++i) {
    toPacketInfo(decode::decode(frame, 1), record);
    chan.send(record);
  }
  const std::uint64_t before = allocationCount();
  for (auto _ : state) {
    toPacketInfo(decode::decode(frame, 1), record);
    chan.send(record);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_QueueToBatcher)->UseRealTime();

// The same, with records handed over in runs of 64 as the capture loop
// gathers them while frames are ready: one lock hold and at most one wake-up
// per run.
void BM_QueueRunsToBatcher(benchmark::State& state) {
  constexpr std::size_t kRun = 64;
  const std::vector<std::byte> frame = ipv6TcpFrame();
  QueueWithBatcher queue;
  PacketInfoChan& chan = queue.chan;
  std::vector<PacketInfo> run(kRun);
  for (std::size_t i = 0; i < 2 * PacketInfoChan::kCapacity / kRun + 2; ++i) chan.sendAll(run);
  const std::uint64_t before = allocationCount();
  std::size_t filled = 0;
  for (auto _ : state) {
    toPacketInfo(decode::decode(frame, 1), run[filled]);
    if (++filled == kRun) {
      chan.sendAll(run);
      filled = 0;
    }
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_QueueRunsToBatcher)->UseRealTime();

}  // namespace
}  // namespace hostloom::capture

BENCHMARK_MAIN();
