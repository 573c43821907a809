#include "capture/packet_info_chan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "log_capture.hpp"
#include "packet_record.hpp"
#include "receiver_wake.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

PacketInfo record(int n) {
  // Long enough texts to live on the heap, so buffer reuse is visible.
  return testing::PacketRecord("2001:db8:85a3::8a2e:370:" + std::to_string(n),
                               "2001:db8:85a3::8a2e:371:" + std::to_string(n), "UDPLite", 443)
      .srcPort(static_cast<std::uint16_t>(n))
      .macs("00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f");
}

// One record is taken for every two sent, so the queue grows slowly while its positions pass the
// end of the ring. On the last round it holds exactly 6 before the receive, so the sends never
// block this single thread. Records 0 to 4 come out in the first loop and 5 to 9 in the second.
TEST(PacketInfoChan, DeliversRecordsInOrderAcrossTheRingsWrap) {
  PacketInfoChan chan(6);
  PacketInfo out;
  for (int n = 0; n < 10; ++n) {
    PacketInfo in = record(n);
    ASSERT_TRUE(chan.send(in));
    if (n % 2 == 1) {
      ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
      ASSERT_EQ(out.SrcPort, n / 2);
    }
  }
  for (int n = 5; n < 10; ++n) {
    ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    EXPECT_EQ(out.SrcIP, record(n).SrcIP);
    EXPECT_EQ(out.SrcPort, n);
  }
  EXPECT_EQ(chan.size(), 0u);
}

TEST(PacketInfoChan, SenderWaitsWhileTheQueueIsFull) {
  PacketInfoChan chan(2);
  PacketInfo in = record(1);
  ASSERT_TRUE(chan.send(in));
  in = record(2);
  ASSERT_TRUE(chan.send(in));
  auto third = std::async(std::launch::async, [&] {
    PacketInfo last = record(3);
    return chan.send(last);
  });
  // Still waiting after 50 ms: the third send found both slots taken. The receive below frees one,
  // and the size returns to 2 once the send is through.
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);

  PacketInfo out;
  ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(chan.size(), 2u);
}

TEST(PacketInfoChan, ReceiveUntilGivesUpAtTheDeadline) {
  PacketInfoChan chan;
  PacketInfo out;
  const auto deadline = PacketInfoChan::Clock::now() + 20ms;
  EXPECT_EQ(chan.receiveUntil(out, deadline), PacketInfoChan::Received::Deadline);
  EXPECT_GE(PacketInfoChan::Clock::now(), deadline);
}

TEST(PacketInfoChan, ATestsWakeInterruptsAWaitButARecordComesFirst) {
  PacketInfoChan chan;
  PacketInfo out;
  auto waiting = std::async(std::launch::async, [&] {
    return chan.receiveUntil(out, PacketInfoChan::Clock::now() + 1h);
  });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  testing::ReceiverWake::wake(chan);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PacketInfoChan::Received::Woken);

  PacketInfo in = record(7);
  ASSERT_TRUE(chan.send(in));
  testing::ReceiverWake::wake(chan);
  EXPECT_EQ(chan.receiveUntil(out, PacketInfoChan::Clock::now()), PacketInfoChan::Received::Record);
  EXPECT_EQ(chan.receiveUntil(out, PacketInfoChan::Clock::now()), PacketInfoChan::Received::Woken);
}

// Two queued records leave the receiver asleep and the third wakes it. That call still returns
// just one record, the oldest; the other two are fetched with tryReceive(), which reports false on
// an empty queue instead of waiting.
TEST(PacketInfoChan, ASleepingReceiverWakesOnceTheRecordsItAskedForAreQueued) {
  PacketInfoChan chan;
  PacketInfo out;
  auto waiting = std::async(std::launch::async, [&] {
    return chan.receiveUntil(out, PacketInfoChan::Clock::now() + 1h, /*wakeAt=*/3);
  });
  for (int n = 0; n < 2; ++n) {
    PacketInfo in = record(n);
    ASSERT_TRUE(chan.send(in));
  }
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  PacketInfo in = record(2);
  ASSERT_TRUE(chan.send(in));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PacketInfoChan::Received::Record);
  EXPECT_EQ(out.SrcPort, 0);
  EXPECT_TRUE(chan.tryReceive(out));
  EXPECT_TRUE(chan.tryReceive(out));
  EXPECT_EQ(out.SrcPort, 2);
  EXPECT_FALSE(chan.tryReceive(out));
}

// One record is far short of the 50 asked for, so the wait runs to its deadline. The result is
// then Record and not Deadline, because something was queued.
TEST(PacketInfoChan, AtTheDeadlineTheReceiverTakesWhatIsQueued) {
  PacketInfoChan chan;
  PacketInfo in = record(5);
  PacketInfo out;
  auto waiting = std::async(std::launch::async, [&] {
    return chan.receiveUntil(out, PacketInfoChan::Clock::now() + 100ms, /*wakeAt=*/50);
  });
  // The record may arrive before or during the wait: either way it is taken.
  ASSERT_TRUE(chan.send(in));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PacketInfoChan::Received::Record);
  EXPECT_EQ(out.SrcPort, 5);
}

// Four slots can never hold the 100 records asked for. Without a wake-up on a full queue, the
// receiver would sleep with no deadline while senders waited for room.
TEST(PacketInfoChan, AFullQueueWakesAReceiverThatAskedForMore) {
  PacketInfoChan chan(4);
  PacketInfo out;
  auto waiting = std::async(std::launch::async, [&] {
    return chan.receiveUntil(out, PacketInfoChan::Clock::time_point::max(), /*wakeAt=*/100);
  });
  for (int n = 0; n < 4; ++n) {
    PacketInfo in = record(n);
    ASSERT_TRUE(chan.send(in));
  }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PacketInfoChan::Received::Record);
}

// Closing releases a sender that is blocked, and its record is not queued. What was accepted
// before the close is still delivered, and Closed is reported once the queue is empty.
TEST(PacketInfoChan, CloseFailsSendsAndLetsTheReceiverDrainWhatIsLeft) {
  PacketInfoChan chan(1);
  PacketInfo in = record(1);
  ASSERT_TRUE(chan.send(in));
  auto blocked = std::async(std::launch::async, [&] {
    PacketInfo more = record(2);
    return chan.send(more);
  });
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  chan.close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());

  PacketInfo out;
  ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
  EXPECT_EQ(out.SrcPort, 1);
  EXPECT_EQ(chan.receive(out), PacketInfoChan::Received::Closed);
}

// Records are plain 64-byte values: the queue copies them whole, so nothing
// is allocated per record and no field of an earlier record survives.
static_assert(std::is_trivially_copyable_v<PacketInfo>);

TEST(PacketInfoChan, CarriesEveryFieldOfEveryRecord) {
  PacketInfoChan chan(4);
  PacketInfo out = testing::PacketRecord("10.9.9.9", "10.9.9.8", "TCP", 1).count(7);
  for (int n = 100; n < 120; ++n) {
    PacketInfo in = record(n);
    in.Count = n;
    if (n % 3 == 0) in.SrcMAC = MacAddress{};  // none, after records that had one
    ASSERT_TRUE(chan.send(in));
    ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    ASSERT_EQ(out, in);
  }
}

TEST(PacketInfoChan, ARunTakesWhatIsQueuedInOrderUpToTheRoomGiven) {
  struct Case {
    std::size_t queued;
    std::size_t room;
    std::size_t taken;
  };
  // A capacity of 6 and two records through first, so runs cross the wrap.
  for (const Case c : {Case{0, 4, 0}, Case{3, 8, 3}, Case{6, 3, 3}, Case{5, 5, 5}, Case{2, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.queued << " queued, room for " << c.room);
    PacketInfoChan chan(6);
    PacketInfo out;
    for (int n = 0; n < 2; ++n) {
      PacketInfo in = record(n);
      ASSERT_TRUE(chan.send(in));
      ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    }
    for (std::size_t n = 0; n < c.queued; ++n) {
      PacketInfo in = record(static_cast<int>(10 + n));
      ASSERT_TRUE(chan.send(in));
    }
    std::vector<PacketInfo> room(c.room);
    ASSERT_EQ(chan.tryReceiveSome(room), c.taken);
    for (std::size_t n = 0; n < c.taken; ++n) {
      EXPECT_EQ(room[n].SrcPort, 10 + n);
      EXPECT_EQ(room[n].SrcIP, record(static_cast<int>(10 + n)).SrcIP);
    }
    EXPECT_EQ(chan.size(), c.queued - c.taken);
    // What is left comes next, in order.
    if (chan.size() > 0) {
      ASSERT_TRUE(chan.tryReceive(out));
      EXPECT_EQ(out.SrcPort, 10 + c.taken);
    }
  }
}

TEST(PacketInfoChan, ARunEndsWhereItWakesABlockedSender) {
  PacketInfoChan chan(4);
  for (int n = 0; n < 4; ++n) {
    PacketInfo in = record(n);
    ASSERT_TRUE(chan.send(in));
  }
  auto blocked = std::async(std::launch::async, [&] {
    PacketInfo more = record(4);
    return chan.send(more);
  });
  ASSERT_TRUE(hostloom::testing::waitUntil([&] { return chan.sendersWaiting() == 1; }));
  std::vector<PacketInfo> room(4);
  // Half the queue free wakes the sender: the run stops at two.
  ASSERT_EQ(chan.tryReceiveSome(room), 2u);
  EXPECT_EQ(room[1].SrcPort, 1);
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  ASSERT_EQ(chan.tryReceiveSome(room), 3u);
  EXPECT_EQ(room[0].SrcPort, 2);
  EXPECT_EQ(room[2].SrcPort, 4);
}

TEST(PacketInfoChan, ProducerAndConsumerThreadsPassEveryRecordInOrder) {
  PacketInfoChan chan(16);
  constexpr int kRecords = 20000;
  std::jthread producer([&] {
    PacketInfo in;
    for (int n = 0; n < kRecords; ++n) {
      in.SrcIP = testing::ip("10.0.0.1");
      in.SrcPort = static_cast<std::uint16_t>(n);
      in.Count = n;
      ASSERT_TRUE(chan.send(in));
    }
  });
  PacketInfo out;
  for (int n = 0; n < kRecords; ++n) {
    ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    ASSERT_EQ(out.Count, n);
    ASSERT_EQ(out.SrcIP, testing::ip("10.0.0.1"));
  }
}

// As the batcher takes them: one record waited for, then runs of what is queued.
TEST(PacketInfoChan, RunsTakenBesideAProducerThreadMissAndRepeatNothing) {
  PacketInfoChan chan(16);
  constexpr int kRecords = 20000;
  std::jthread producer([&] {
    PacketInfo in;
    for (int n = 0; n < kRecords; ++n) {
      in.SrcIP = testing::ip("10.0.0.1");
      in.Count = n;
      ASSERT_TRUE(chan.send(in));
    }
  });
  std::vector<PacketInfo> room(7);
  int next = 0;
  while (next < kRecords) {
    ASSERT_EQ(chan.receive(room[0]), PacketInfoChan::Received::Record);
    ASSERT_EQ(room[0].Count, next++);
    for (std::size_t taken = chan.tryReceiveSome(room); taken > 0;
         taken = chan.tryReceiveSome(room)) {
      for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_EQ(room[i].Count, next++);
        ASSERT_EQ(room[i].SrcIP, testing::ip("10.0.0.1"));
      }
    }
  }
  EXPECT_EQ(next, kRecords);
}

std::vector<PacketInfo> records(int first, std::size_t count) {
  std::vector<PacketInfo> run;
  for (std::size_t n = 0; n < count; ++n) run.push_back(record(first + static_cast<int>(n)));
  return run;
}

TEST(PacketInfoChan, ARunSentFitsInOrderAcrossTheWrap) {
  struct Case {
    std::size_t through;  // records sent and taken first, so the run starts there
    std::size_t queued;   // records waiting before the run
    std::size_t run;
  };
  // A capacity of 6: runs that end before the wrap, cross it, start on it,
  // fill the queue exactly, and an empty run.
  for (const Case c :
       {Case{0, 0, 4}, Case{4, 0, 5}, Case{6, 0, 6}, Case{3, 2, 4}, Case{5, 1, 0}, Case{2, 3, 3}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.through << " through, " << c.queued << " queued, run of " << c.run);
    PacketInfoChan chan(6);
    PacketInfo out;
    for (std::size_t n = 0; n < c.through; ++n) {
      PacketInfo in = record(0);
      ASSERT_TRUE(chan.send(in));
      ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    }
    for (std::size_t n = 0; n < c.queued; ++n) {
      PacketInfo in = record(static_cast<int>(n));
      ASSERT_TRUE(chan.send(in));
    }
    const std::vector<PacketInfo> run = records(100, c.run);
    PacketInfoChan::Clock::duration waited = 1h;
    ASSERT_TRUE(chan.sendAll(run, &waited));
    EXPECT_EQ(waited, PacketInfoChan::Clock::duration::zero());
    ASSERT_EQ(chan.size(), c.queued + c.run);
    for (std::size_t n = 0; n < c.queued; ++n) {
      ASSERT_TRUE(chan.tryReceive(out));
      EXPECT_EQ(out.SrcPort, n);
    }
    for (const PacketInfo& sent : run) {
      ASSERT_TRUE(chan.tryReceive(out));
      EXPECT_EQ(out, sent);
    }
    EXPECT_FALSE(chan.tryReceive(out));
  }
}

TEST(PacketInfoChan, ARunLargerThanTheRoomWaitsAndArrivesWhole) {
  PacketInfoChan chan(4);
  PacketInfo in = record(0);
  ASSERT_TRUE(chan.send(in));
  const std::vector<PacketInfo> run = records(1, 9);
  PacketInfoChan::Clock::duration waited{};
  auto sending = std::async(std::launch::async, [&] { return chan.sendAll(run, &waited); });
  ASSERT_TRUE(hostloom::testing::waitUntil([&] { return chan.sendersWaiting() == 1; }));
  EXPECT_EQ(chan.size(), 4u);
  PacketInfo out;
  for (int n = 0; n < 10; ++n) {
    ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
    ASSERT_EQ(out.SrcPort, n);
  }
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sending.get());
  EXPECT_GT(waited, PacketInfoChan::Clock::duration::zero());
  EXPECT_EQ(chan.size(), 0u);
}

TEST(PacketInfoChan, ARunWakesAReceiverOnceItHoldsWhatTheReceiverAskedFor) {
  PacketInfoChan chan;
  PacketInfo out;
  auto waiting = std::async(std::launch::async, [&] {
    return chan.receiveUntil(out, PacketInfoChan::Clock::now() + 1h, /*wakeAt=*/5);
  });
  ASSERT_TRUE(chan.sendAll(records(0, 3)));
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(chan.sendAll(records(3, 3)));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PacketInfoChan::Received::Record);
  EXPECT_EQ(out.SrcPort, 0);
  EXPECT_EQ(chan.size(), 5u);
}

TEST(PacketInfoChan, CloseEndsARunThatWaitsForRoom) {
  PacketInfoChan chan(2);
  auto blocked = std::async(std::launch::async, [&] { return chan.sendAll(records(0, 5)); });
  ASSERT_TRUE(hostloom::testing::waitUntil([&] { return chan.sendersWaiting() == 1; }));
  chan.close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  PacketInfo out;
  ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
  ASSERT_EQ(chan.receive(out), PacketInfoChan::Received::Record);
  EXPECT_EQ(out.SrcPort, 1);
  EXPECT_EQ(chan.receive(out), PacketInfoChan::Received::Closed);
  EXPECT_FALSE(chan.sendAll(records(9, 1)));
}

// As the capture loop sends them (runs of varying length) and the batcher
// takes them (one waited for, then runs of what is queued).
TEST(PacketInfoChan, RunsSentAndTakenOnTwoThreadsMissAndRepeatNothing) {
  PacketInfoChan chan(16);
  constexpr int kRecords = 20000;
  std::jthread producer([&] {
    std::vector<PacketInfo> run;
    int n = 0;
    for (std::size_t length = 1; n < kRecords; length = length % 23 + 1) {
      run.clear();
      for (; run.size() < length && n < kRecords; ++n) {
        PacketInfo& in = run.emplace_back();
        in.SrcIP = testing::ip("10.0.0.2");
        in.Count = n;
      }
      ASSERT_TRUE(chan.sendAll(run));
    }
  });
  std::vector<PacketInfo> room(7);
  int next = 0;
  while (next < kRecords) {
    ASSERT_EQ(chan.receiveUntil(room[0], PacketInfoChan::Clock::time_point::max(), 5),
              PacketInfoChan::Received::Record);
    ASSERT_EQ(room[0].Count, next++);
    for (std::size_t taken = chan.tryReceiveSome(room); taken > 0;
         taken = chan.tryReceiveSome(room)) {
      for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_EQ(room[i].Count, next++);
        ASSERT_EQ(room[i].SrcIP, testing::ip("10.0.0.2"));
      }
    }
  }
  EXPECT_EQ(next, kRecords);
}

}  // namespace
}  // namespace hostloom::capture
