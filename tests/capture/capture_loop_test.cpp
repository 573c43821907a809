#include "capture/capture_loop.hpp"

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_text.hpp"
#include "log_capture.hpp"
#include "loopback_socket.hpp"
#include "raw_frame_sender.hpp"
#include "sample_frames.hpp"
#include "veth_pair.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

const std::string kLive = "\U0001F534 LIVE Packet capture started on";
const std::string kSwitching = "\U0001F504 Switching to interface:";
const std::string kAllZeroMac = "00:00:00:00:00:00";

// Runs the capture loop on its own thread against the real loopback device,
// known here by the description "Loopback". The loopback interface also
// carries other tests' traffic, so records are picked out by port.
class CaptureLoopTest : public ::testing::Test {
 protected:
  ~CaptureLoopTest() override {
    requestChan_.close();
    packetInfoChan_.close();
    if (loop_.joinable()) loop_.join();
    if (collector_.joinable()) collector_.join();
  }

  void start(const std::string& initialDevice, const CaptureFilter& filter = {}) {
    loop_ = std::thread([this, initialDevice, filter] {
      startPacketCapture(requestChan_, packetInfoChan_,
                         {.initialDevice = initialDevice,
                          .interfaces = interfaces_,
                          .filter = filter,
                          .counters = &counters_});
    });
  }

  // Sends `request` and waits (bounded) for the loop's reply on it: "done",
  // "refused: " or "failed: " and libpcap's message, or "no report".
  std::string sendAndReport(CaptureRequest request) {
    auto report = std::make_shared<std::promise<std::string>>();
    auto reported = report->get_future();
    if (!requestChan_.send(std::move(request), [report](const CaptureOutcome& outcome) {
          switch (outcome.kind) {
            case CaptureOutcome::Kind::Done:
              return report->set_value("done");
            case CaptureOutcome::Kind::Refused:
              return report->set_value("refused: " + outcome.reason);
            case CaptureOutcome::Kind::Failed:
              return report->set_value("failed: " + outcome.reason);
          }
        })) {
      return "not taken";
    }
    if (reported.wait_for(10s) != std::future_status::ready) return "no report";
    return reported.get();
  }

  // Drains the output channel until receive gives something other than a record, which closing the
  // channel brings about. Without this call the queue is left to fill up, which the full-queue
  // test relies on, and waitForRecord can never succeed.
  void startCollecting() {
    collector_ = std::thread([this] {
      PacketInfo in;
      while (packetInfoChan_.receive(in) == PacketInfoChan::Received::Record) {
        std::lock_guard lock(mutex_);
        records_.push_back(in);
      }
    });
  }

  std::size_t logCount(const std::string& message) const { return log_.count(message); }

  // Counts lines since the test began, so a line that is already there satisfies the wait at once.
  // To wait for a repeat, pass the total expected, such as 2 for the second occurrence.
  bool waitForLog(const std::string& message, std::size_t times = 1) {
    return testing::waitUntil([&] { return logCount(message) >= times; });
  }

  // The match runs with the mutex held, so it must not call back into sawRecord or lock the mutex
  // itself.
  bool sawRecord(const std::function<bool(const PacketInfo&)>& match) {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_) {
      if (match(r)) return true;
    }
    return false;
  }

  // Takes the lock afresh for each poll, which lets the collector add records in between.
  bool waitForRecord(const std::function<bool(const PacketInfo&)>& match) {
    return testing::waitUntil([&] { return sawRecord(match); });
  }

  // Sends one datagram over 127.0.0.1 and waits until its record arrives.
  bool udpRoundTrip() {
    testing::Socket receiver(AF_INET, SOCK_DGRAM);
    receiver.bindLoopback();
    testing::Socket sender(AF_INET, SOCK_DGRAM);
    sender.bindLoopback();
    const std::uint16_t from = sender.port();
    const std::uint16_t to = receiver.port();
    sender.sendTo(to);
    return waitForRecord([&](const PacketInfo& r) {
      return r.Protocol == TransportProtocol::UDP && r.SrcPort == from && r.DstPort == to;
    });
  }

  // Declared first so it outlives the loop thread.
  testing::LogCapture log_;
  InterfaceTable interfaces_{InterfaceMap{{"Loopback", "lo"}}};
  CaptureCounters counters_;
  CaptureRequestChan requestChan_;
  PacketInfoChan packetInfoChan_;
  std::mutex mutex_;
  std::vector<PacketInfo> records_;
  std::thread loop_;
  std::thread collector_;
};

TEST_F(CaptureLoopTest, StartLogsTheSelectionTheDeviceAndTheLiveLine) {
  start("Loopback");
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  const auto messages = log_.lines();
  // The live line awaited above is the third, so the count also shows that nothing else was logged
  // on the way.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Selected initial interface: Loopback");
  EXPECT_EQ(messages[1], "Attempting to open pcap handle for: lo");
}

// The name becomes the suffix of the generated test's name, so it must be unique within its suite
// and hold only letters, digits and underscores.
struct TrafficCase {
  const char* name;
  int family;
  int type;
};

class LoopbackTrafficTest : public CaptureLoopTest,
                            public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(LoopbackTrafficTest, BecomesRecordsWithAddressesPortsAndZeroMacs) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  const auto [name, family, type] = GetParam();
  testing::Socket server(family, type);
  server.bindLoopback();
  testing::Socket client(family, type);
  client.bindLoopback();
  std::string protocol;
  if (type == SOCK_DGRAM) {
    client.sendTo(server.port());
    protocol = "UDP";
  } else {
    server.listen();
    client.connectTo(server.port());
    protocol = "TCP";
  }
  const std::string address = client.loopbackText();
  const std::uint16_t from = client.port();
  const std::uint16_t to = server.port();
  EXPECT_TRUE(waitForRecord([&](const PacketInfo& r) {
    return protocolName(r.Protocol) == protocol && r.SrcPort == from && r.DstPort == to &&
           ipText(r.SrcIP) == address && ipText(r.DstIP) == address &&
           macText(r.SrcMAC) == kAllZeroMac && macText(r.DstMAC) == kAllZeroMac && r.Count == 1;
  })) << name;
}

INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackTrafficTest,
                         ::testing::Values(TrafficCase{"UdpOverIpv4", AF_INET, SOCK_DGRAM},
                                           TrafficCase{"TcpOverIpv4", AF_INET, SOCK_STREAM},
                                           TrafficCase{"UdpOverIpv6", AF_INET6, SOCK_DGRAM},
                                           TrafficCase{"TcpOverIpv6", AF_INET6, SOCK_STREAM}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CaptureLoopTest, SwitchToAMissingDeviceWaitsAndALaterSwitchCapturesAgain) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));

  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"no-such-device0"}));
  ASSERT_TRUE(waitForLog("Waiting for new interface selection..."));
  auto messages = log_.lines();
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages[3], kSwitching + " no-such-device0");
  EXPECT_EQ(messages[4], "Error: Could not find system name for description 'no-such-device0'");
  EXPECT_EQ(messages[5], "Attempting to open pcap handle for: no-such-device0");
  EXPECT_TRUE(messages[6].starts_with("Failed to open device no-such-device0 (no-such-device0): "))
      << messages[6];
  EXPECT_GT(messages[6].size(),
            std::string("Failed to open device no-such-device0 (no-such-device0): ").size());

  // A device name given in place of a description opens all the same.
  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"lo"}));
  ASSERT_TRUE(waitForLog(kLive + " lo"));
  messages = log_.lines();
  EXPECT_EQ(messages[8], "Error: Could not find system name for description 'lo'");
  EXPECT_EQ(messages[9], "Attempting to open pcap handle for: lo");
  EXPECT_TRUE(udpRoundTrip());
}

TEST_F(CaptureLoopTest, AFailedOpenIsRetriedWhenTheSameTextComesAgain) {
  start("no-such-device1");
  ASSERT_TRUE(waitForLog("Waiting for new interface selection..."));
  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"no-such-device1"}));
  ASSERT_TRUE(waitForLog("Waiting for new interface selection...", 2));
  EXPECT_EQ(logCount("Attempting to open pcap handle for: no-such-device1"), 2u);
  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"Loopback"}));
  EXPECT_TRUE(waitForLog(kLive + " Loopback"));
}

TEST_F(CaptureLoopTest, TheSameTextTwiceLogsNothingAndKeepsCapturing) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  const std::size_t linesBefore = log_.lines().size();
  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"Loopback"}));
  ASSERT_TRUE(requestChan_.send(InterfaceSwitch{"Loopback"}));
  EXPECT_TRUE(udpRoundTrip());
  EXPECT_EQ(log_.lines().size(), linesBefore);
}

TEST_F(CaptureLoopTest, ASwitchWhileTheOutputQueueIsFullWaitsForTheLoop) {
  start("Loopback");
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  // Nothing drains the queue yet: fill it with our own datagrams, then give
  // the loop a few more so it waits to place one.
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  testing::Socket sender(AF_INET, SOCK_DGRAM);
  const bool filled = testing::waitUntil(
      [&] {
        for (int i = 0; i < 50; ++i) sender.sendTo(receiver.port());
        return packetInfoChan_.size() == packetInfoChan_.capacity();
      },
      10s);
  ASSERT_TRUE(filled);
  for (int i = 0; i < 10; ++i) sender.sendTo(receiver.port());

  auto switched =
      std::async(std::launch::async, [&] { return requestChan_.send(InterfaceSwitch{"lo"}); });
  EXPECT_EQ(switched.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(logCount(kSwitching + " lo"), 0u);

  startCollecting();
  ASSERT_EQ(switched.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(switched.get());
  EXPECT_TRUE(waitForLog(kSwitching + " lo"));
  EXPECT_TRUE(waitForLog(kLive + " lo"));
}

TEST_F(CaptureLoopTest, EachTakenSwitchIsReportedOnceTheOpenWasTried) {
  start("Loopback");
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  EXPECT_EQ(sendAndReport(InterfaceSwitch{"Loopback"}), "done") << "already capturing there";
  const std::string failed = sendAndReport(InterfaceSwitch{"no-such-device3"});
  ASSERT_TRUE(failed.starts_with("failed: ")) << failed;
  EXPECT_TRUE(log_.contains("Failed to open device no-such-device3 (no-such-device3): " +
                            failed.substr(std::string_view("failed: ").size())))
      << "the report carries libpcap's message, as the log does";
  EXPECT_EQ(sendAndReport(InterfaceSwitch{"Loopback"}), "done");
  EXPECT_TRUE(log_.contains(kLive + " Loopback"));
}

// The filter leaves out one TCP endpoint, in both directions; other
// loopback traffic, to other ports or over UDP, is still captured.
class OwnTrafficTest : public CaptureLoopTest, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(OwnTrafficTest, IsLeftOutWhileOtherLoopbackTrafficIsCaptured) {
  const auto [name, family, type] = GetParam();
  testing::Socket own(family, SOCK_STREAM);
  own.bindLoopback();
  own.listen();
  start("Loopback", CaptureFilter{{}, OwnEndpoint{own.loopbackText(), own.port()}});
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  EXPECT_FALSE(log_.contains("Warning: Capturing on Loopback without the capture filter"));

  testing::Socket client(family, SOCK_STREAM);
  client.connectTo(own.port());
  ASSERT_TRUE(client.send());
  testing::Socket other(family, SOCK_STREAM);
  other.bindLoopback();
  other.listen();
  testing::Socket otherClient(family, SOCK_STREAM);
  otherClient.connectTo(other.port());
  testing::Socket receiver(family, SOCK_DGRAM);
  receiver.bindLoopback();
  testing::Socket sender(family, SOCK_DGRAM);
  sender.bindLoopback();
  ASSERT_TRUE(sender.sendTo(receiver.port()));

  // Records keep the order of the frames, so once the later traffic is in,
  // any of the endpoint's own would be too.
  EXPECT_TRUE(waitForRecord([&](const PacketInfo& r) {
    return r.Protocol == TransportProtocol::UDP && r.DstPort == receiver.port();
  })) << name;
  EXPECT_TRUE(waitForRecord([&](const PacketInfo& r) {
    return r.Protocol == TransportProtocol::TCP && r.DstPort == other.port();
  })) << name;
  EXPECT_FALSE(sawRecord([&](const PacketInfo& r) {
    return r.Protocol == TransportProtocol::TCP &&
           (r.DstPort == own.port() || r.SrcPort == own.port());
  })) << name;
}

INSTANTIATE_TEST_SUITE_P(Loopback, OwnTrafficTest,
                         ::testing::Values(TrafficCase{"Ipv4", AF_INET, SOCK_STREAM},
                                           TrafficCase{"Ipv6", AF_INET6, SOCK_STREAM}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CaptureLoopTest, AFilterThatDoesNotCompileIsLoggedAndCaptureGoesOnWithoutIt) {
  start("Loopback", CaptureFilter{"no such ( filter", std::nullopt});
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[2].starts_with("Warning: Capturing on Loopback without the capture filter: "))
      << lines[2];
  EXPECT_EQ(lines[3], "Capture filter removed") << "no filter is said to be in force";
  EXPECT_TRUE(udpRoundTrip());
}

TEST_F(CaptureLoopTest, ADeviceThatDisappearsIsLoggedOnceAndTheLoopWaitsForASelection) {
  testing::VethPair veth;
  interfaces_.replace(InterfaceMap{{"Loopback", "lo"}, {"Veth", veth.name()}});
  start("Veth");
  ASSERT_TRUE(waitForLog(kLive + " Veth"));
  ASSERT_TRUE(veth.remove());
  ASSERT_TRUE(waitForLog("Waiting for new interface selection..."));
  const std::string ended = "Capture on Veth (" + veth.name() + ") ended: ";
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[3].starts_with(ended)) << lines[3];
  EXPECT_GT(lines[3].size(), ended.size()) << "libpcap's message follows";

  startCollecting();
  EXPECT_EQ(sendAndReport(InterfaceSwitch{"Loopback"}), "done");
  EXPECT_TRUE(udpRoundTrip());
  lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with(ended); }),
            1);
}

using testing::RawFrameSender;

// The pointer to member names the counter that the sample should raise, so one loop can send the
// frames and add up the expected counts.
struct IgnoredCase {
  const char* sample;  // an Ethernet frame of decode/sample_frames
  std::uint64_t IgnoredFrames::*counter;
};

// Frames the graph leaves out, sent on a device of the test's own, are
// counted by why; the one datagram among them is queued. The kernel itself
// may send ICMPv6 and ARP on the new link, so that count is a floor.
TEST_F(CaptureLoopTest, FramesLeftOutAreCountedByWhy) {
  testing::VethPair veth;
  interfaces_.replace(InterfaceMap{{"Veth", veth.name()}});
  start("Veth");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Veth"));
  ASSERT_EQ(counters_.snapshot(CaptureCounters::Clock::now()).interface, veth.name());
  const IgnoredCase cases[] = {
      {"EthernetUnknownEtherType", &IgnoredFrames::noNetworkLayer},
      {"Ipv4Esp", &IgnoredFrames::noTransportLayer},
      {"Ipv4FirstFragment", &IgnoredFrames::fragment},
      {"Ipv6LaterFragment", &IgnoredFrames::fragment},
      {"Ipv4IcmpEcho", &IgnoredFrames::icmpArp},
      {"EthernetArp", &IgnoredFrames::icmpArp},
      {"EthernetIpVersionMismatch", &IgnoredFrames::decoderError},
      {"Ipv4HeaderLengthBelowMinimum", &IgnoredFrames::decoderError},
  };
  IgnoredFrames sent;
  RawFrameSender sender(veth.name());
  for (const auto& c : cases) {
    const auto& frames = decode::testing::sampleFrames();
    const auto frame = std::find_if(frames.begin(), frames.end(),
                                    [&](const auto& f) { return f.name == c.sample; });
    ASSERT_NE(frame, frames.end()) << c.sample;
    ASSERT_EQ(frame->linkType, 1) << c.sample << " is no Ethernet frame";
    ASSERT_TRUE(sender.send(frame->bytes)) << c.sample;
    ++(sent.*c.counter);
  }
  const auto udp =
      std::find_if(decode::testing::sampleFrames().begin(), decode::testing::sampleFrames().end(),
                   [](const auto& f) { return f.name == "EthernetIpv6Udp"; });
  ASSERT_TRUE(sender.send(udp->bytes));

  const auto all = [&] {
    const CaptureStats stats = counters_.snapshot(CaptureCounters::Clock::now());
    const IgnoredFrames& seen = stats.ignored;
    return seen.noNetworkLayer >= sent.noNetworkLayer &&
           seen.noTransportLayer >= sent.noTransportLayer && seen.fragment >= sent.fragment &&
           seen.icmpArp >= sent.icmpArp && seen.decoderError >= sent.decoderError &&
           stats.recordsQueued >= 1;
  };
  ASSERT_TRUE(testing::waitUntil(all));
  const CaptureStats stats = counters_.snapshot(CaptureCounters::Clock::now());
  EXPECT_EQ(stats.ignored.noNetworkLayer, sent.noNetworkLayer);
  EXPECT_EQ(stats.ignored.noTransportLayer, sent.noTransportLayer);
  EXPECT_EQ(stats.ignored.fragment, sent.fragment);
  EXPECT_EQ(stats.ignored.decoderError, sent.decoderError);
  EXPECT_GE(stats.framesRead, stats.recordsQueued + stats.ignored.noNetworkLayer +
                                  stats.ignored.noTransportLayer + stats.ignored.fragment +
                                  stats.ignored.icmpArp + stats.ignored.decoderError);
  EXPECT_TRUE(
      waitForRecord([](const PacketInfo& r) { return r.Protocol == TransportProtocol::UDP; }));
}

// Records go to the queue in runs; a run's tail that no further frame
// follows must still arrive, and each record is counted once.
TEST_F(CaptureLoopTest, EveryFrameOfABurstBecomesARecordAndTheLastRunIsNotHeldBack) {
  testing::VethPair veth;
  interfaces_.replace(InterfaceMap{{"Veth", veth.name()}});
  start("Veth");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Veth"));
  const auto udp =
      std::find_if(decode::testing::sampleFrames().begin(), decode::testing::sampleFrames().end(),
                   [](const auto& f) { return f.name == "EthernetIpv6Udp"; });
  ASSERT_NE(udp, decode::testing::sampleFrames().end());
  // Two whole runs of 64 and a part of a third.
  constexpr std::size_t kFrames = 150;
  RawFrameSender sender(veth.name());
  for (std::size_t n = 0; n < kFrames; ++n) ASSERT_TRUE(sender.send(udp->bytes));
  const auto udpRecords = [&] {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [](auto& r) {
      return r.Protocol == TransportProtocol::UDP;
    }));
  };
  ASSERT_TRUE(testing::waitUntil([&] { return udpRecords() >= kFrames; })) << udpRecords();
  EXPECT_EQ(udpRecords(), kFrames);
  // Only the burst's frames carry a transport layer on this veth.
  EXPECT_EQ(counters_.snapshot(CaptureCounters::Clock::now()).recordsQueued, kFrames);
}

TEST_F(CaptureLoopTest, ClosingTheRequestChannelEndsTheLoop) {
  start("Loopback");
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  requestChan_.close();
  EXPECT_TRUE(waitForLog("Interface channel closed. Exiting capture loop."));
  loop_.join();
}

TEST_F(CaptureLoopTest, ClosingTheRequestChannelWhileWaitingEndsTheLoop) {
  start("no-such-device2");
  ASSERT_TRUE(waitForLog("Waiting for new interface selection..."));
  requestChan_.close();
  EXPECT_TRUE(waitForLog("Interface channel closed. Exiting capture loop."));
  loop_.join();
}

// Two UDP flows on the loopback interface; a filter on the port of the
// second shows which of them the capture lets through. The left-out flow is
// sent first: records keep the order of the frames, so once the kept flow's
// record is in, the other one's would be too.
class UserFilterTest : public CaptureLoopTest {
 protected:
  // Bound before any test body runs, because the filter texts are built from the port numbers.
  UserFilterTest() {
    leftOut_.bindLoopback();
    kept_.bindLoopback();
    sender_.bindLoopback();
  }

  // With kept_ on port 40000, for example, this gives "udp and dst port 40000", which matches
  // neither the other flow nor TCP.
  std::string keptOnly() const { return "udp and dst port " + std::to_string(kept_.port()); }

  // Whether each flow reached the records, after one datagram to each.
  std::pair<bool, bool> sendBoth() {
    sender_.sendTo(leftOut_.port());
    sender_.sendTo(kept_.port());
    // The kept flow has to be awaited before the other is looked up. The other way round, the
    // left-out flow would seem absent merely because its record had not arrived yet.
    const bool keptSeen = waitForRecord(toPort(kept_.port()));
    return {sawRecord(toPort(leftOut_.port())), keptSeen};
  }

  // Records pile up over a whole test, so this is called before a check that an older record could
  // satisfy.
  void clearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

  static std::function<bool(const PacketInfo&)> toPort(std::uint16_t port) {
    return [port](const PacketInfo& r) {
      return r.Protocol == TransportProtocol::UDP && r.DstPort == port;
    };
  }

  testing::Socket leftOut_{AF_INET, SOCK_DGRAM};
  testing::Socket kept_{AF_INET, SOCK_DGRAM};
  testing::Socket sender_{AF_INET, SOCK_DGRAM};
};

TEST_F(UserFilterTest, ASetFilterIsLoggedAndOnlyItsTrafficIsCapturedUntilEmptyTextRemovesIt) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));

  ASSERT_EQ(sendAndReport(FilterChange{keptOnly()}), "done");
  EXPECT_TRUE(log_.contains("Capture filter set: " + keptOnly()));
  EXPECT_EQ(sendBoth(), std::make_pair(false, true));

  ASSERT_EQ(sendAndReport(FilterChange{""}), "done");
  EXPECT_TRUE(log_.contains("Capture filter removed"));
  clearRecords();
  sender_.sendTo(leftOut_.port());
  EXPECT_TRUE(waitForRecord(toPort(leftOut_.port())));
}

TEST_F(UserFilterTest, AFilterThatDoesNotCompileIsRefusedWithLibpcapsMessageAndTheOldOneStays) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  ASSERT_EQ(sendAndReport(FilterChange{keptOnly()}), "done");
  const std::size_t linesBefore = log_.lines().size();

  for (const std::string bad : {"no such ( filter", "port 70000", "tcp) or (udp"}) {
    const std::string refused = sendAndReport(FilterChange{bad});
    EXPECT_TRUE(refused.starts_with("refused: ")) << bad << ": " << refused;
    EXPECT_GT(refused.size(), std::string_view("refused: ").size()) << bad;
  }
  EXPECT_EQ(log_.lines().size(), linesBefore) << "a refused filter changes nothing";
  EXPECT_EQ(sendBoth(), std::make_pair(false, true));
}

TEST_F(UserFilterTest, TheFilterIsCompiledAgainForEachHandleAfterASwitch) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  ASSERT_EQ(sendAndReport(FilterChange{keptOnly()}), "done");
  ASSERT_EQ(sendAndReport(InterfaceSwitch{"lo"}), "done");
  EXPECT_FALSE(log_.contains("Warning: Capturing on lo without the capture filter"));
  EXPECT_EQ(sendBoth(), std::make_pair(false, true));
}

TEST_F(UserFilterTest, WhileNoDeviceIsOpenAFilterIsCheckedThenTakenByTheNextHandle) {
  start("no-such-device4");
  startCollecting();
  ASSERT_TRUE(waitForLog("Waiting for new interface selection..."));
  EXPECT_TRUE(sendAndReport(FilterChange{"no such ( filter"}).starts_with("refused: "));
  ASSERT_EQ(sendAndReport(FilterChange{keptOnly()}), "done");
  ASSERT_EQ(sendAndReport(InterfaceSwitch{"Loopback"}), "done");
  EXPECT_EQ(sendBoth(), std::make_pair(false, true));
}

TEST_F(UserFilterTest, TheServersOwnEndpointStaysLeftOutUnderAUserFilter) {
  testing::Socket own(AF_INET, SOCK_STREAM);
  own.bindLoopback();
  own.listen();
  start("Loopback", CaptureFilter{{}, OwnEndpoint{own.loopbackText(), own.port()}});
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  // Everything on the own port is asked for, and still left out.
  ASSERT_EQ(
      sendAndReport(FilterChange{"tcp port " + std::to_string(own.port()) + " or " + keptOnly()}),
      "done");
  testing::Socket client(AF_INET, SOCK_STREAM);
  client.connectTo(own.port());
  ASSERT_TRUE(client.send());
  sender_.sendTo(kept_.port());
  EXPECT_TRUE(waitForRecord(toPort(kept_.port())));
  EXPECT_FALSE(sawRecord([&](const PacketInfo& r) {
    return r.Protocol == TransportProtocol::TCP &&
           (r.DstPort == own.port() || r.SrcPort == own.port());
  }));
}

// Filters that are slow to compile, or that name hosts, never hold up
// capture and never make the machine ask a resolver. The test runs in a
// network and mount namespace of its own, where lo carries only its traffic
// and the resolver named in /etc/resolv.conf is a socket of the test's.
class BoundedFilterTest : public UserFilterTest {
 protected:
  static std::string manyTerms(const std::string& form, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += " or ";
      text += form + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    }
    return text;
  }
};

TEST_F(BoundedFilterTest, AFilterTooSlowToCompileIsRefusedInTimeWhileCaptureGoesOn) {
  start("Loopback");
  startCollecting();
  ASSERT_TRUE(waitForLog(kLive + " Loopback"));
  ASSERT_EQ(sendAndReport(FilterChange{keptOnly()}), "done");

  for (const std::string& slow : {manyTerms("host 10.9.", 1000), manyTerms("host 10.8.", 5000)}) {
    const auto asked = std::chrono::steady_clock::now();
    auto refused =
        std::async(std::launch::async, [&] { return sendAndReport(FilterChange{slow}); });
    // Capture goes on, with the filter in force, while it compiles.
    int roundTrips = 0;
    while (refused.wait_for(0s) != std::future_status::ready && roundTrips < 3) {
      clearRecords();
      EXPECT_EQ(sendBoth(), std::make_pair(false, true));
      ++roundTrips;
    }
    const std::string answer = refused.get();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    // Past the time limit, or the memory limit, whichever it meets first.
    EXPECT_TRUE(answer.starts_with("refused: the filter ")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("; use a shorter one"), std::string::npos) << answer.substr(0, 200);
    EXPECT_GE(roundTrips, 1);
  }
  EXPECT_FALSE(log_.contains("Capture filter set: host 10.9."));
  EXPECT_EQ(sendBoth(), std::make_pair(false, true));
}

// A resolver of the test's own: /etc/resolv.conf names 127.0.0.1, where a
// socket counts the queries. Only in a network and mount namespace of the
// test's, made for this thread (and so for the threads and processes it
// starts) before anything else runs.
class StubResolver {
 public:
  StubResolver() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    conf_ = std::filesystem::temp_directory_path() /
            ("hostloom-stub-resolv-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(conf_) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    if (::mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return;
    if (!loopbackUp()) return;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ready_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
  }
  StubResolver(const StubResolver&) = delete;
  StubResolver& operator=(const StubResolver&) = delete;
  ~StubResolver() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    if (!conf_.empty()) std::filesystem::remove(conf_, ignored);
  }

  bool ready() const { return ready_; }

  // Queries that arrived so far.
  int queries() {
    char buffer[512];
    while (::recv(fd_, buffer, sizeof(buffer), 0) > 0) ++queries_;
    return queries_;
  }

 private:
  static bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) ::close(fd);
    return up;
  }

  std::filesystem::path conf_;
  int fd_ = -1;
  int queries_ = 0;
  bool ready_ = false;
};

TEST(FilterNameTest, ANameInAFilterIsRefusedWithoutAQueryLeavingTheMachine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
  // Made before the loop's thread, which inherits the namespaces.
  StubResolver resolver;
  ASSERT_TRUE(resolver.ready());
  addrinfo* found = nullptr;
  const std::string probe = "stub-probe-" + std::to_string(::getpid()) + ".example";
  if (::getaddrinfo(probe.c_str(), nullptr, nullptr, &found) == 0) ::freeaddrinfo(found);
  ASSERT_GT(resolver.queries(), 0) << "the stub hears this process's own lookups";
  const int before = resolver.queries();

  testing::LogCapture log;
  InterfaceTable interfaces{InterfaceMap{{"Loopback", "lo"}}};
  CaptureRequestChan requests;
  PacketInfoChan records;
  std::thread loop([&] {
    startPacketCapture(requests, records, {.initialDevice = "Loopback", .interfaces = interfaces});
  });
  ASSERT_TRUE(testing::waitUntil([&] { return log.contains(kLive + " Loopback"); }));
  struct NameCase {
    std::string filter;
  };
  const std::string secret = "exfil-secret-" + std::to_string(::getpid()) + ".example";
  for (const NameCase& c : {NameCase{"host " + secret}, NameCase{"dst net " + secret},
                            NameCase{"src host " + secret + " or port 53"}}) {
    std::promise<CaptureOutcome> answered;
    auto outcome = answered.get_future();
    ASSERT_TRUE(requests.send(FilterChange{c.filter},
                              [&answered](const CaptureOutcome& o) { answered.set_value(o); }));
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << c.filter;
    const CaptureOutcome o = outcome.get();
    EXPECT_EQ(o.kind, CaptureOutcome::Kind::Refused) << c.filter;
    EXPECT_NE(o.reason.find("use addresses"), std::string::npos) << o.reason;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(resolver.queries(), before) << "no query for a name in a filter";
  requests.close();
  records.close();
  loop.join();
}

}  // namespace
}  // namespace hostloom::capture
