#include "capture/packet_batcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "packet_record.hpp"
#include "receiver_wake.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;
using Clock = BatchTicker::Clock;

// A ticker that fires only when the test says so; firing wakes the batcher
// out of its wait for records, as a real timer would.
class ManualTicker final : public BatchTicker {
 public:
  explicit ManualTicker(PacketInfoChan& chan) : chan_(chan) {}
  Clock::time_point due() override {
    return pending_.load() > 0 ? Clock::time_point{} : Clock::time_point::max();
  }
  bool take(Clock::time_point) override {
    if (pending_.load() == 0) return false;
    --pending_;
    ++taken_;
    return true;
  }
  void fire() {
    ++pending_;
    testing::ReceiverWake::wake(chan_);
  }
  int taken() const { return taken_.load(); }

 private:
  PacketInfoChan& chan_;
  std::atomic<int> pending_{0};
  std::atomic<int> taken_{0};
};

// Keeps a copy of every batch handed over, and where its storage lay.
class RecordingSink {
 public:
  // The records must be copied during the call, since the batcher reuses the storage behind the
  // span for the next batch.
  void operator()(std::span<const PacketInfo> batch) {
    std::lock_guard lock(mutex_);
    batches_.emplace_back(batch.begin(), batch.end());
    storage_.push_back(batch.data());
  }
  std::vector<std::vector<PacketInfo>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<const PacketInfo*> storage() const {
    std::lock_guard lock(mutex_);
    return storage_;
  }
  std::size_t total() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& batch : batches_) n += batch.size();
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<PacketInfo>> batches_;
  std::vector<const PacketInfo*> storage_;
};

// The address repeats after 250 records, but the source port carries n itself, and the tests use
// it to check order.
PacketInfo record(int n) {
  return testing::PacketRecord("10.0.0." + std::to_string(n % 250), "192.0.2.1", "UDP", 53)
      .srcPort(static_cast<std::uint16_t>(n));
}

// runner_ is declared last because members are built in that order: its thread uses the channel,
// batcher and ticker from the start. The destructor closes the channel first, which makes
// runPacketBatcher return; joining before that would hang.
class PacketBatcherTest : public ::testing::Test {
 protected:
  PacketBatcherTest()
      : batcher_([this](std::span<const PacketInfo> batch) { sink_(batch); }),
        ticker_(chan_),
        runner_([this] { runPacketBatcher(chan_, batcher_, ticker_); }) {}
  ~PacketBatcherTest() override {
    chan_.close();
    runner_.join();
  }

  // Sends the records from `from` up to but not including `to`, so send(0, 99) and send(99, 100)
  // together make one hundred.
  void send(int from, int to) {
    for (int n = from; n < to; ++n) {
      PacketInfo in = record(n);
      ASSERT_TRUE(chan_.send(in));
    }
  }

  PacketInfoChan chan_;
  RecordingSink sink_;
  PacketBatcher batcher_;
  ManualTicker ticker_;
  std::thread runner_;
};

// Comparing each port with its index shows that the batch keeps the order of sending.
TEST_F(PacketBatcherTest, HundredRecordsArrivingTogetherAreOneBatch) {
  send(0, 100);
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 100; }));
  const auto batches = sink_.batches();
  ASSERT_EQ(batches.size(), 1u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(batches[0][n].SrcPort, n);
}

// Ticks about every 100 microseconds cut the stream at unpredictable places, so the batch sizes
// vary. What must hold is that the ports run from 0 to 249 across the batches without a gap or
// repeat.
TEST_F(PacketBatcherTest, RecordsAreHandedOverInOrderExactlyOnceWhereverTicksFall) {
  std::jthread ticks([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      ticker_.fire();
      std::this_thread::sleep_for(100us);
    }
  });
  send(0, 250);
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 250; }));
  ticks.request_stop();
  ticks.join();
  int next = 0;
  for (const auto& batch : sink_.batches()) {
    EXPECT_GE(batch.size(), 1u);
    EXPECT_LE(batch.size(), kBatchSize);
    for (const PacketInfo& r : batch) EXPECT_EQ(r.SrcPort, next++);
  }
  EXPECT_EQ(next, 250);
}

TEST_F(PacketBatcherTest, RecordsShortOfABatchWaitForTheTick) {
  send(0, 99);
  // Nothing wakes the batcher for them: they stay queued.
  EXPECT_FALSE(testing::waitUntil([&] { return chan_.size() < 99; }, 50ms));
  send(99, 100);
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 100; }));
  EXPECT_EQ(sink_.batches().size(), 1u);
  EXPECT_EQ(chan_.size(), 0u);
}

// Waiting for five taken ticks shows that the batcher really handled them, so the empty sink is
// not just a matter of looking too early.
TEST_F(PacketBatcherTest, TicksWithoutTrafficHandOverNothing) {
  for (int i = 0; i < 5; ++i) ticker_.fire();
  ASSERT_TRUE(testing::waitUntil([&] { return ticker_.taken() == 5; }));
  EXPECT_TRUE(sink_.batches().empty());
}

TEST_F(PacketBatcherTest, ATickHandsOverAPartialBatch) {
  send(0, 3);
  // Too few to complete a batch: the batcher sleeps until the tick, then
  // takes everything queued before it hands over.
  ticker_.fire();
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 3; }));
  ASSERT_EQ(sink_.batches().size(), 1u);
  EXPECT_EQ(sink_.batches()[0].back().SrcPort, 2);
}

TEST_F(PacketBatcherTest, ReusesTheSameStorageForEveryBatch) {
  send(0, 250);
  // The tick waits until two full batches are out. Fired earlier, it could cut one short and give
  // more than the three expected batches of 100, 100 and 50.
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 200; }));
  ticker_.fire();
  ASSERT_TRUE(testing::waitUntil([&] { return sink_.total() == 250; }));
  const auto storage = sink_.storage();
  ASSERT_EQ(storage.size(), 3u);
  EXPECT_EQ(storage[0], storage[1]);
  EXPECT_EQ(storage[1], storage[2]);
}

TEST(PacketBatcher, SlotsFilledInOneGoCompleteTheBatchTheyFill) {
  RecordingSink sink;
  PacketBatcher batcher([&](std::span<const PacketInfo> batch) { sink(batch); });
  batcher.freeSlot() = record(0);
  batcher.commit();
  ASSERT_EQ(batcher.freeSlots().size(), kBatchSize - 1);
  const std::span<PacketInfo> room = batcher.freeSlots();
  for (std::size_t n = 0; n < 40; ++n) room[n] = record(static_cast<int>(n + 1));
  batcher.commitSome(40);
  EXPECT_EQ(batcher.pending(), 41u);
  EXPECT_TRUE(sink.batches().empty());
  const std::span<PacketInfo> rest = batcher.freeSlots();
  ASSERT_EQ(rest.size(), kBatchSize - 41);
  for (std::size_t n = 0; n < rest.size(); ++n) rest[n] = record(static_cast<int>(n + 41));
  batcher.commitSome(rest.size());
  const auto batches = sink.batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), kBatchSize);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(batches[0][n].SrcPort, n);
  EXPECT_EQ(batcher.pending(), 0u);
  EXPECT_EQ(batcher.freeSlots().size(), kBatchSize);
}

// Due times stay multiples of the period from the start. Taking the tick at 555 ms uses up the one
// due at 200 and skips those at 300, 400 and 500, so the next is due at 600 and not at 655.
TEST(PeriodicTicker, TicksOnItsOwnGridAndDropsMissedTicks) {
  const Clock::time_point start{};
  PeriodicTicker ticker(100ms, start);
  EXPECT_EQ(ticker.due(), start + 100ms);
  EXPECT_FALSE(ticker.take(start + 99ms));
  EXPECT_TRUE(ticker.take(start + 100ms));
  EXPECT_FALSE(ticker.take(start + 150ms));
  EXPECT_EQ(ticker.due(), start + 200ms);
  // Busy for a while: one tick is delivered, the others are not made up.
  EXPECT_TRUE(ticker.take(start + 555ms));
  EXPECT_FALSE(ticker.take(start + 555ms));
  EXPECT_EQ(ticker.due(), start + 600ms);
}

}  // namespace
}  // namespace hostloom::capture
