/*
 * Checks the hand-over between threads that send texts and the one that receives them: a sender
 * blocks until its text is taken or the channel is closed, and learns from the result which it
 * was. What became of the text comes later, through a callback that travels with the request and
 * is called by the receiver.
 */
#include "capture/interface_chan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

TEST(InterfaceChan, SenderReturnsOnlyOnceTheReceiverTookTheText) {
  InterfaceChan chan;
  auto sent = std::async(std::launch::async, [&] { return chan.send("Ethernet"); });
  // Waits until the sender has really arrived, so that the timeout below shows it blocking and not
  // merely a thread that has not started.
  ASSERT_TRUE(testing::waitUntil([&] { return chan.senderWaitingOrClosed(); }));
  // Nobody has taken the text yet, so the sender must still be waiting.
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);

  InterfaceRequest request;
  ASSERT_EQ(chan.receive(request), InterfaceChan::Taken::Text);
  EXPECT_EQ(request.description, "Ethernet");
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(chan.senderWaitingOrClosed());
}

TEST(InterfaceChan, TryReceiveWithoutSenderTakesNothing) {
  InterfaceChan chan;
  // Filled beforehand, to show that an attempt which takes nothing leaves the caller's request
  // alone.
  InterfaceRequest request{"unchanged", {}};
  EXPECT_EQ(chan.tryReceive(request), InterfaceChan::Taken::Nothing);
  EXPECT_EQ(request.description, "unchanged");
}

TEST(InterfaceChan, ConcurrentSendersEachHandOverTheirTextExactlyOnce) {
  InterfaceChan chan;
  constexpr int kSenders = 8;
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(
        std::async(std::launch::async, [&chan, i] { return chan.send("if" + std::to_string(i)); }));
  }
  std::vector<std::string> received;
  // Polls without blocking, and only a taken text counts, so the loop ends after exactly eight of
  // them.
  while (received.size() < kSenders) {
    InterfaceRequest request;
    if (chan.tryReceive(request) == InterfaceChan::Taken::Text) {
      received.push_back(request.description);
    }
  }
  for (auto& sender : senders) EXPECT_TRUE(sender.get());
  std::sort(received.begin(), received.end());
  // Sorting puts equal texts side by side. Eight texts without a duplicate, running from "if0" to
  // "if7", mean that each sender's text came through once.
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
  EXPECT_EQ(received.front(), "if0");
  EXPECT_EQ(received.back(), "if7");
}

TEST(InterfaceChan, CloseReleasesAWaitingSenderAndReceiver) {
  InterfaceChan chan;
  InterfaceRequest request;
  auto receiver = std::async(std::launch::async, [&] { return chan.receive(request); });
  // Gives the receiver time to block, so that close is tried on a waiting thread.
  EXPECT_EQ(receiver.wait_for(20ms), std::future_status::timeout);
  chan.close();
  ASSERT_EQ(receiver.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(receiver.get(), InterfaceChan::Taken::Closed);
  // Closing is lasting: later calls on either side return at once with a failure or Closed instead
  // of waiting.
  EXPECT_FALSE(chan.send("late"));
  EXPECT_EQ(chan.tryReceive(request), InterfaceChan::Taken::Closed);
}

// A sender released by close must get false, since true would claim that somebody took its text.
TEST(InterfaceChan, CloseFailsASenderWhoseTextWasNotTaken) {
  InterfaceChan chan;
  auto sent = std::async(std::launch::async, [&] { return chan.send("Wi-Fi"); });
  ASSERT_TRUE(testing::waitUntil([&] { return chan.senderWaitingOrClosed(); }));
  chan.close();
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
}

TEST(InterfaceChan, TheReceiverReportsTheOpenToTheSenderOfThatText) {
  InterfaceChan chan;
  std::promise<std::string> reported;
  auto sent = std::async(std::launch::async, [&] {
    return chan.send("Ethernet", [&reported](const Result<void>& opened) {
      reported.set_value(opened ? "opened" : opened.error());
    });
  });
  InterfaceRequest request;
  ASSERT_EQ(chan.receive(request), InterfaceChan::Taken::Text);
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sent.get()) << "the sender returns once the text is taken, before any report";
  // The callback is optional, as other sends here pass none, so a receiver has to test it before
  // calling.
  ASSERT_TRUE(request.reportOpened);
  // The receiver makes the report itself, and the error text has to reach the sender's callback
  // unchanged.
  request.reportOpened(failure("Ethernet: No such device exists"));
  EXPECT_EQ(reported.get_future().get(), "Ethernet: No such device exists");
}

}  // namespace
}  // namespace hostloom::capture
