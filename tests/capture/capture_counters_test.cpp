#include "capture/capture_counters.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;
using Clock = CaptureCounters::Clock;

// All times below are offsets from this point, so no result depends on when the test runs.
const Clock::time_point kStart = Clock::time_point{} + 1h;

void readFrames(CaptureCounters& counters, int frames) {
  for (int i = 0; i < frames; ++i) counters.frameRead();
}

TEST(CaptureCountersTest, AStartZeroesEveryFigureAndNamesTheDevice) {
  CaptureCounters counters;
  counters.start("eth0", kStart);
  readFrames(counters, 3);
  counters.recordQueued();
  counters.queueWaited(2500us);
  counters.queueWaited(1ms);
  counters.ignored(IgnoreReason::Fragment);
  counters.ignored(IgnoreReason::IcmpArp);
  counters.ignored(IgnoreReason::IcmpArp);
  counters.dropsCounted(4, 1);
  counters.namesDropped(5);
  CaptureStats stats = counters.snapshot(kStart);
  EXPECT_EQ(stats.interface, "eth0");
  EXPECT_EQ(stats.framesRead, 3u);
  EXPECT_EQ(stats.recordsQueued, 1u);
  EXPECT_EQ(stats.queueWaits, 2u);
  EXPECT_EQ(stats.queueWaitMs, 3u);  // 3.5 ms in all, whole milliseconds
  EXPECT_EQ(stats.kernelDrops, 4u);
  EXPECT_EQ(stats.interfaceDrops, 1u);
  EXPECT_EQ(stats.namesDropped, 5u);
  EXPECT_EQ(stats.ignored.fragment, 1u);
  EXPECT_EQ(stats.ignored.icmpArp, 2u);
  EXPECT_EQ(stats.ignored.noNetworkLayer, 0u);

  counters.stop();
  EXPECT_EQ(counters.snapshot(kStart).interface, "");
  EXPECT_EQ(counters.snapshot(kStart).framesRead, 3u) << "kept until the next start";

  counters.start("eth1", kStart + 1min);
  counters.dropsCounted(2, 0);  // the new handle counts from 0 again
  stats = counters.snapshot(kStart + 1min);
  EXPECT_EQ(stats.interface, "eth1");
  EXPECT_EQ(stats.framesRead, 0u);
  EXPECT_EQ(stats.queueWaits, 0u);
  EXPECT_EQ(stats.queueWaitMs, 0u);
  EXPECT_EQ(stats.ignored.icmpArp, 0u);
  EXPECT_EQ(stats.kernelDrops, 2u);
  EXPECT_EQ(stats.namesDropped, 0u);
}

TEST(CaptureCountersTest, DropTotalsGoOnPastLibpcapsWrap) {
  CaptureCounters counters;
  counters.start("eth0", kStart);
  // This is 4294967286, ten below the wrap to 0. Going on to 5 is therefore 10 + 5 = 15 more
  // drops, and the sum of 4294967301 no longer fits in 32 bits, hence the 64-bit comparison.
  const std::uint32_t nearTop = std::numeric_limits<std::uint32_t>::max() - 9;
  counters.dropsCounted(nearTop, 0);
  counters.dropsCounted(5, 0);  // wrapped: 15 more
  EXPECT_EQ(counters.snapshot(kStart).kernelDrops, std::uint64_t{nearTop} + 15);
}

struct SecondCase {
  const char* name;
  Clock::duration tickAt;  // after the start, with 500 frames read before it
  Clock::duration readAt;  // when the figure is read
  std::uint64_t expected;
};

TEST(CaptureCountersTest, PacketsPerSecondIsTheLastWholeSecond) {
  // A tick after 1250 ms gives 500 / 1.25 = 400. A figure closed at 1 s still holds when read 1.9
  // s later, but is 0 from 2 s on. If the first tick itself comes only after 2 s, the 500 frames
  // give no rate at all.
  const SecondCase cases[] = {
      {"second not over yet", 999ms, 999ms, 0},
      {"second just over", 1s, 1s, 500},
      {"late tick scaled back to a second", 1250ms, 1250ms, 400},
      {"figure still fresh", 1s, 2900ms, 500},
      {"no tick for two seconds: not reading", 1s, 3s, 0},
      {"no tick during a whole second", 2s, 2s, 0},
  };
  for (const auto& c : cases) {
    CaptureCounters counters;
    counters.start("eth0", kStart);
    readFrames(counters, 500);
    counters.tick(kStart + c.tickAt);
    EXPECT_EQ(counters.snapshot(kStart + c.readAt).packetsPerSecond, c.expected) << c.name;
  }
}

TEST(CaptureCountersTest, EachSecondCountsOnlyItsOwnFrames) {
  CaptureCounters counters;
  counters.start("eth0", kStart);
  readFrames(counters, 300);
  counters.tick(kStart + 1s);
  readFrames(counters, 70);
  // The 70 frames must stay in the open count here, so that the tick at 2 s still finds all of
  // them.
  counters.tick(kStart + 1500ms);  // inside the second second: nothing closes
  counters.tick(kStart + 2s);
  EXPECT_EQ(counters.snapshot(kStart + 2s).packetsPerSecond, 70u);
  counters.stop();
  EXPECT_EQ(counters.snapshot(kStart + 2s).packetsPerSecond, 0u);
}

}  // namespace
}  // namespace hostloom::capture
