// The hand-off of name payloads from a capture thread to the reading
// thread, with real threads: names arrive whole and in the order their
// frames came, a file's reading waits for room and loses nothing, live
// capture drops and counts instead of waiting, and a reader gone idle is
// woken by the next payload.
#include "names/name_hand_off.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/decoder.hpp"
#include "dns_builder.hpp"
#include "frame_builder.hpp"
#include "names/name_table.hpp"

namespace hostloom::names::testing {
namespace {

using decode::testing::FrameBuilder;
using namespace std::chrono_literals;

constexpr std::uint8_t kUdp = 17;
constexpr decode::LinkType kEthernet = 1;

struct Frame {
  std::vector<std::byte> bytes;
  decode::DecodedPacket packet;
};

Frame udpFrame(std::uint16_t srcPort, std::uint16_t dstPort,
               const std::vector<std::uint8_t>& payload) {
  FrameBuilder frame;
  frame.ethernet(0x0800).ipv4(kUdp, "192.0.2.53", "192.0.2.10").udp(srcPort, dstPort);
  for (const std::uint8_t b : payload) frame.u8(b);
  Frame built{frame.build(), {}};
  built.packet = decode::decode(built.bytes, kEthernet);
  return built;
}

Frame answer(const std::string& name, const std::string& address) {
  return udpFrame(53, 40000,
                  DnsBuilder().header(kResponse, 1, 1).question(name).a(name, address).bytes());
}

std::string hostName(int i) {
  return "host" + std::to_string(i) + ".example.org";
}

// Records what it is told, under a lock so the test thread may look while
// the reading thread writes; each learn may be held up, to make the reader
// fall behind.
class SlowSink final : public NameSink {
 public:
  explicit SlowSink(std::chrono::microseconds delay = {}) : delay_(delay) {}
  void learn(const HostAddress& address, std::string_view name) override {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    const std::lock_guard lock(mutex_);
    recorder_.learn(address, name);
  }
  Learned learned() const {
    const std::lock_guard lock(mutex_);
    return recorder_.learned;
  }
  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return recorder_.learned.size();
  }

 private:
  std::chrono::microseconds delay_;
  mutable std::mutex mutex_;
  RecordingSink recorder_;
};

// Waits for the reading thread, with a bound so a lost wake-up fails the
// test rather than hanging it.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(NameHandOff, ReadsWhatTheFramesCarryAsTheReaderDoes) {
  const std::vector<Frame> frames = {
      answer("mail.example.org", "203.0.113.7"),
      udpFrame(5300, 40000,
               DnsBuilder()
                   .header(kResponse, 1, 1)
                   .question("other.example.org")
                   .a("other.example.org", "203.0.113.8")
                   .bytes()),
      udpFrame(68, 67, dhcpMessage(1, "192.0.2.77", {53, 1, 3, 12, 4, 'd', 'e', 's', 'k'})),
      udpFrame(40000, 443, {1, 2, 3}),
  };
  RecordingSink direct;
  for (const Frame& frame : frames) readNames(frame.packet, frame.bytes, direct);
  for (const WhenBehind whenBehind : {WhenBehind::Drop, WhenBehind::Wait}) {
    SlowSink sink;
    {
      NameHandOff handOff(sink, whenBehind);
      for (const Frame& frame : frames) handOff.observeFrame(frame.packet, frame.bytes);
    }
    EXPECT_EQ(sink.learned(), direct.learned);
    EXPECT_EQ(sink.learned(),
              (Learned{{"203.0.113.7", "mail.example.org"}, {"192.0.2.77", "desk"}}));
  }
}

// One address renamed with every answer, through a ring so small and a
// reader so slow that the capture thread has to wait for room again and
// again: every name arrives, in order, and the table keeps the last.
TEST(NameHandOff, AFileWaitsForRoomAndLosesNothing) {
  constexpr int kAnswers = 6000;
  std::vector<Frame> frames;
  Learned expected;
  for (int i = 0; i < kAnswers; ++i) {
    frames.push_back(answer(hostName(i), "198.51.100.1"));
    expected.emplace_back("198.51.100.1", hostName(i));
  }
  SlowSink sink(std::chrono::microseconds(20));
  std::uint64_t dropped = 0;
  {
    NameHandOff handOff(sink, WhenBehind::Wait, 0);
    for (const Frame& frame : frames) handOff.observeFrame(frame.packet, frame.bytes);
    dropped = handOff.dropped();
  }
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(sink.learned(), expected);
}

// The table fed by the reading thread while a server-like thread reads it.
TEST(NameHandOff, TheLatestNameWinsInTheTableWhileItIsRead) {
  constexpr int kRounds = 2000;
  NameTable table(64);
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done.load()) {
      (void)table.all();
      (void)table.takeChanges();
    }
  });
  {
    NameHandOff handOff(table, WhenBehind::Wait);
    for (int i = 0; i < kRounds; ++i) {
      const Frame frame = answer(hostName(i), "198.51.100." + std::to_string(i % 100));
      handOff.observeFrame(frame.packet, frame.bytes);
    }
  }
  done.store(true);
  server.join();
  const std::vector<NamedHost> all = table.all();
  ASSERT_EQ(all.size(), 64u);
  // Most recently seen first, each address with the last name it was given.
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(all[k].name, hostName(kRounds - 1 - static_cast<int>(k)));
  }
}

// A reader stuck in its sink: the capture thread never waits, and every
// payload is either read or counted as dropped.
TEST(NameHandOff, LiveCaptureDropsAndCountsWhileTheReaderIsBehind) {
  std::mutex gate;
  std::unique_lock closed(gate);
  class GatedSink final : public NameSink {
   public:
    explicit GatedSink(std::mutex& gate) : gate_(gate) {}
    void learn(const HostAddress&, std::string_view) override {
      const std::lock_guard pass(gate_);
      ++count;
    }
    std::mutex& gate_;
    std::size_t count = 0;  // read after the reading thread has ended
  } sink(gate);
  const Frame frame = answer(std::string(60, 'a') + ".example.org", "198.51.100.1");
  constexpr std::uint64_t kHanded = 20000;  // some 3 MB of answers, past the ring
  std::uint64_t dropped = 0;
  {
    NameHandOff handOff(sink, WhenBehind::Drop);
    for (std::uint64_t i = 0; i < kHanded; ++i) handOff.observeFrame(frame.packet, frame.bytes);
    dropped = handOff.dropped();
    closed.unlock();
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(sink.count + dropped, kHanded);
}

// After a quiet spell the reading thread waits without a timeout; the next
// payload must wake it, at any moment relative to its going to sleep.
TEST(NameHandOff, AnIdleReaderIsWokenByTheNextPayload) {
  SlowSink sink;
  NameHandOff handOff(sink, WhenBehind::Drop);
  for (int i = 0; i < 200; ++i) {
    const Frame frame = answer(hostName(i), "198.51.100.1");
    handOff.observeFrame(frame.packet, frame.bytes);
    ASSERT_TRUE(eventually([&] { return sink.count() == static_cast<std::size_t>(i + 1); })) << i;
    // Lands before, around and after the reader's own timeout.
    std::this_thread::sleep_for(std::chrono::microseconds(i * 37 % 5000));
  }
}

}  // namespace
}  // namespace hostloom::names::testing
