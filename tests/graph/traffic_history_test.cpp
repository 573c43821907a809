#include "graph/traffic_history.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hostloom::graph {
namespace {

IpAddress v4(std::uint8_t last) {
  return ipAddress(4, {10, 0, 0, last});
}

PacketInfo record(std::uint8_t from, std::uint8_t to, std::uint16_t port, std::uint32_t bytes) {
  PacketInfo info;
  info.SrcIP = v4(from);
  info.DstIP = v4(to);
  info.Protocol = TransportProtocol::UDP;
  info.DstPort = port;
  info.Bytes = bytes;
  return info;
}

TEST(TrafficHistory, TotalsPerSecondWithQuietSecondsAsZeros) {
  TrafficHistory history;
  const std::vector<PacketInfo> batch{record(1, 2, 53, 100), record(2, 1, 40000, 60)};
  history.add(batch, 1000, {2, 2});
  history.add(std::span(batch).first(1), 1000, {2, 2});
  history.add(batch, 1003, {3, 3});
  const std::vector<SecondTotals> kept = history.capture(0);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].t, 1000);
  EXPECT_EQ(kept[0].packets, 3u);
  EXPECT_EQ(kept[0].bytes, 260u);
  EXPECT_EQ(kept[0].newHosts, 2u);
  EXPECT_EQ(kept[0].newConversations, 2u);
  for (int quiet : {1, 2}) {
    EXPECT_EQ(kept[quiet].t, 1000 + quiet);
    EXPECT_EQ(kept[quiet].packets, 0u);
  }
  EXPECT_EQ(kept[3].packets, 2u);
  EXPECT_EQ(kept[3].newHosts, 1u);
  EXPECT_EQ(history.capture(1002).size(), 2u);
}

TEST(TrafficHistory, KeepsOnlyTheLastHourOfTotals) {
  TrafficHistory history(HistorySettings{.captureSeconds = 10, .detailSeconds = 5});
  const std::vector<PacketInfo> batch{record(1, 2, 53, 100)};
  for (std::int64_t t = 0; t < 25; ++t) history.add(batch, t, {});
  const std::vector<SecondTotals> kept = history.capture(0);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().t, 15);
  EXPECT_EQ(kept.back().t, 24);
  EXPECT_EQ(history.detailFrom(), 20);
  EXPECT_EQ(history.host(v4(1), 0).size(), 5u);
}

TEST(TrafficHistory, TimeGoingBackCountsInTheOpenSecond) {
  TrafficHistory history;
  const std::vector<PacketInfo> batch{record(1, 2, 53, 100)};
  history.add(batch, 50, {});
  history.add(batch, 49, {});
  const std::vector<SecondTotals> kept = history.capture(0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].packets, 2u);
}

TEST(TrafficHistory, HostAndConversationSeries) {
  TrafficHistory history;
  history.add(std::vector{record(1, 2, 53, 100), record(2, 1, 999, 50)}, 10, {});
  history.add(std::vector{record(1, 3, 53, 70)}, 11, {});
  history.advanceTo(13);
  const std::vector<SeriesPoint> host = history.host(v4(1), 0);
  ASSERT_EQ(host.size(), 4u);
  EXPECT_EQ(host[0].packets, 2u);
  EXPECT_EQ(host[0].bytes, 150u);
  EXPECT_EQ(host[1].bytes, 70u);
  EXPECT_EQ(host[2].packets, 0u);
  EXPECT_TRUE(host[2].kept);
  EXPECT_EQ(host[3].t, 13);
  const ConversationKey key{v4(1), v4(2), TransportProtocol::UDP, 53};
  const std::vector<SeriesPoint> conversation = history.conversation(key, 11);
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation[0].t, 11);
  EXPECT_EQ(conversation[0].packets, 0u);
  EXPECT_EQ(history.conversation(key, 0)[0].bytes, 100u);
}

// Outside a full busiest set a second's figures are unknown, not zero.
TEST(TrafficHistory, OutsideTheBusiestSetIsNotKept) {
  TrafficHistory history(HistorySettings{.busiestHosts = 2, .busiestConversations = 1});
  history.add(std::vector{record(1, 2, 53, 1000), record(3, 4, 53, 10)}, 5, {});
  history.advanceTo(6);
  EXPECT_TRUE(history.host(v4(1), 0)[0].kept);
  EXPECT_EQ(history.host(v4(1), 0)[0].bytes, 1000u);
  EXPECT_FALSE(history.host(v4(3), 0)[0].kept);
  EXPECT_FALSE(history.conversation({v4(3), v4(4), TransportProtocol::UDP, 53}, 0)[0].kept);
  EXPECT_TRUE(history.conversation({v4(1), v4(2), TransportProtocol::UDP, 53}, 0)[0].kept);
}

TEST(TrafficHistory, DropsCountAgainstTheLastReadingAndRestartAfterASwitch) {
  TrafficHistory history;
  history.advanceTo(100, 7);
  history.advanceTo(101, 10);
  history.advanceTo(102, 2);  // counters restarted
  history.advanceTo(103, 2);
  const std::vector<SecondTotals> kept = history.capture(0);
  ASSERT_EQ(kept.size(), 4u);
  // What was dropped before the first reading is no second's; a reading
  // counts in the second it closes.
  EXPECT_EQ(kept[0].drops, 3u);
  EXPECT_EQ(kept[1].drops, 2u);
  EXPECT_EQ(kept[2].drops, 0u);
  EXPECT_EQ(kept[3].drops, 0u);
}

TEST(TrafficHistory, BudgetBoundsTheBusiestSets) {
  const HistorySettings small = historySettingsWithin(8u << 20);
  const HistorySettings large = historySettingsWithin(64u << 20);
  EXPECT_LT(small.busiestConversations, large.busiestConversations);
  EXPECT_GE(large.busiestConversations, 1000u);
}

}  // namespace
}  // namespace hostloom::graph
