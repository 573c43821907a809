#include "capture/capture_request_chan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "log_capture.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

TEST(CaptureRequestChan, SenderReturnsOnlyOnceTheReceiverTookTheRequest) {
  CaptureRequestChan chan;
  auto sent =
      std::async(std::launch::async, [&] { return chan.send(InterfaceSwitch{"Ethernet"}); });
  ASSERT_TRUE(testing::waitUntil([&] { return chan.senderWaitingOrClosed(); }));
  // Nobody has taken the request yet, so the sender must still be waiting.
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);

  SentRequest request;
  ASSERT_EQ(chan.receive(request), CaptureRequestChan::Taken::Request);
  EXPECT_EQ(std::get<InterfaceSwitch>(request.request).description, "Ethernet");
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(chan.senderWaitingOrClosed());
}

TEST(CaptureRequestChan, TryReceiveWithoutSenderTakesNothing) {
  CaptureRequestChan chan;
  SentRequest request{InterfaceSwitch{"unchanged"}, {}};
  EXPECT_EQ(chan.tryReceive(request), CaptureRequestChan::Taken::Nothing);
  EXPECT_EQ(std::get<InterfaceSwitch>(request.request).description, "unchanged");
}

TEST(CaptureRequestChan, ConcurrentSendersEachHandOverTheirRequestExactlyOnce) {
  CaptureRequestChan chan;
  constexpr int kSenders = 8;
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::async(std::launch::async, [&chan, i] {
      return chan.send(InterfaceSwitch{"if" + std::to_string(i)});
    }));
  }
  std::vector<std::string> received;
  while (received.size() < kSenders) {
    SentRequest request;
    if (chan.tryReceive(request) == CaptureRequestChan::Taken::Request) {
      received.push_back(std::get<InterfaceSwitch>(request.request).description);
    }
  }
  for (auto& sender : senders) EXPECT_TRUE(sender.get());
  std::sort(received.begin(), received.end());
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
  EXPECT_EQ(received.front(), "if0");
  EXPECT_EQ(received.back(), "if7");
}

TEST(CaptureRequestChan, CloseReleasesAWaitingSenderAndReceiver) {
  CaptureRequestChan chan;
  SentRequest request;
  auto receiver = std::async(std::launch::async, [&] { return chan.receive(request); });
  EXPECT_EQ(receiver.wait_for(20ms), std::future_status::timeout);
  chan.close();
  ASSERT_EQ(receiver.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(receiver.get(), CaptureRequestChan::Taken::Closed);
  EXPECT_FALSE(chan.send(FilterChange{"tcp"}));
  EXPECT_EQ(chan.tryReceive(request), CaptureRequestChan::Taken::Closed);
}

TEST(CaptureRequestChan, CloseFailsASenderWhoseRequestWasNotTaken) {
  CaptureRequestChan chan;
  auto sent = std::async(std::launch::async, [&] { return chan.send(InterfaceSwitch{"Wi-Fi"}); });
  ASSERT_TRUE(testing::waitUntil([&] { return chan.senderWaitingOrClosed(); }));
  chan.close();
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
}

TEST(CaptureRequestChan, TheReceiverRepliesToTheSenderOfThatRequest) {
  CaptureRequestChan chan;
  std::promise<std::string> reported;
  auto sent = std::async(std::launch::async, [&] {
    return chan.send(FilterChange{"udp port 53"}, [&reported](const CaptureOutcome& outcome) {
      reported.set_value(outcome.reason);
    });
  });
  SentRequest request;
  ASSERT_EQ(chan.receive(request), CaptureRequestChan::Taken::Request);
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sent.get()) << "the sender returns once the request is taken, before any reply";
  EXPECT_EQ(std::get<FilterChange>(request.request).expression, "udp port 53");
  ASSERT_TRUE(request.reply);
  request.reply({CaptureOutcome::Kind::Refused, "syntax error"});
  EXPECT_EQ(reported.get_future().get(), "syntax error");
}

}  // namespace
}  // namespace hostloom::capture
