#include "flows/sequence_tracker.hpp"

#include <gtest/gtest.h>

namespace hostloom::flows {
namespace {

struct Message {
  std::uint32_t sequence;
  std::uint32_t records;
};

std::uint64_t lossOver(std::initializer_list<Message> messages,
                       SequenceTracker::Counts counts = SequenceTracker::Counts::Records) {
  SequenceTracker tracker(counts);
  std::uint64_t lost = 0;
  for (const Message& m : messages) lost += tracker.observe(m.sequence, m.records, true);
  return lost;
}

TEST(SequenceTracker, EitherReadingOfTheNumberLosesNothing) {
  // RFC 7011: the records sent before this message.
  EXPECT_EQ(lossOver({{0, 24}, {24, 16}, {40, 30}}), 0u);
  // softflowd: the records sent up to and with this message.
  EXPECT_EQ(lossOver({{24, 24}, {40, 16}, {70, 30}}), 0u);
}

TEST(SequenceTracker, MissingMessagesAreEstimatedInRecords) {
  EXPECT_EQ(lossOver({{0, 10}, {10, 10}, {50, 10}}), 30u);
  EXPECT_EQ(lossOver({{10, 10}, {20, 10}, {60, 10}}), 30u);
  // Once learnt from an unequal pair, the reading decides.
  EXPECT_EQ(lossOver({{0, 24}, {24, 16}, {40, 5}, {60, 5}}), 15u);
  EXPECT_EQ(lossOver({{24, 24}, {40, 16}, {45, 5}, {60, 5}}), 10u);
}

TEST(SequenceTracker, NumbersGoingBackAreARestartNotALoss) {
  SequenceTracker tracker;
  EXPECT_EQ(tracker.observe(1000, 10, true), 0u);
  EXPECT_EQ(tracker.observe(0, 10, true), 0u);
  EXPECT_EQ(tracker.observe(10, 10, true), 0u);
  EXPECT_EQ(tracker.restarts(), 1u);
}

TEST(SequenceTracker, WrapsAroundWithoutALoss) {
  EXPECT_EQ(lossOver({{0xFFFFFFF0u, 16}, {0, 16}, {16, 16}}), 0u);
}

TEST(SequenceTracker, MessagesCountedByNetflowNine) {
  EXPECT_EQ(lossOver({{1, 20}, {2, 20}, {5, 20}}, SequenceTracker::Counts::Messages), 40u);
}

TEST(SequenceTracker, NoEstimateAcrossAMessageOfUnknownCount) {
  SequenceTracker tracker;
  tracker.observe(0, 10, true);
  EXPECT_EQ(tracker.observe(10, 3, false), 0u);
  EXPECT_EQ(tracker.observe(40, 10, true), 0u);
}

}  // namespace
}  // namespace hostloom::flows
