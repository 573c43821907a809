/*
 * Captures live on the loopback device, so the tests need the right to do so. A read takes one
 * callback for frames and one that is asked whether to stop, and its result tells a packet, an
 * interruption and the end of the data apart. Other programs may use loopback at any time, which
 * is why the tests keep reading as long as the result is Packet.
 */
#include "capture/capture_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "log_capture.hpp"
#include "loopback_socket.hpp"
#include "wait_until.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

constexpr decode::LinkType kEthernet = 1;

TEST(CaptureHandle, OpensLoopbackAsAnEthernetLink) {
  auto opened = CaptureHandle::open("lo");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ((*opened)->linkType(), kEthernet);
}

TEST(CaptureHandle, OpeningAMissingDeviceGivesLibpcapsMessage) {
  auto opened = CaptureHandle::open("no-such-device0");
  ASSERT_FALSE(opened.ok());
  // Looks for the device name alone, since the rest of the wording belongs to libpcap.
  EXPECT_NE(opened.error().find("no-such-device0"), std::string::npos) << opened.error();
}

TEST(CaptureHandle, DeliversAFrameSentOverLoopback) {
  auto opened = CaptureHandle::open("lo");
  ASSERT_TRUE(opened.ok()) << opened.error();
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  testing::Socket sender(AF_INET, SOCK_DGRAM);
  // The capture is already open, so the frame is kept for the first read although nobody is
  // reading yet. With 2000 bytes of payload it is well past the snapshot length and has to be cut.
  sender.sendTo(receiver.port(), std::string(2000, 'x'));
  std::size_t largest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (largest == 0 && std::chrono::steady_clock::now() < deadline) {
    (*opened)->next(
        [&](std::span<const std::byte> frame) {
          // Frames of 1000 bytes or less are taken for other traffic and passed over; the one sent
          // here still measures 1024 after the cut.
          if (frame.size() > 1000) largest = frame.size();
        },
        [&] { return std::chrono::steady_clock::now() >= deadline; });
  }
  // The snapshot length cuts every frame at 1024 bytes.
  EXPECT_EQ(largest, static_cast<std::size_t>(CaptureHandle::kSnapshotLength));
}

TEST(CaptureHandle, TimeoutsAreNotReportedUnlessTheCallerAsks) {
  auto opened = CaptureHandle::open("lo");
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::atomic<int> asked{0};
  CaptureHandle::Read read = CaptureHandle::Read::Packet;
  // Other traffic on lo may come first; the read must end as Interrupted
  // only once asked, never on its own.
  while (read == CaptureHandle::Read::Packet) {
    // The counter carries over from one read to the next, so packets in between do not reset it.
    // The first two questions are answered with no, and the third, at the earliest, ends the read.
    read = (*opened)->next([](auto) {}, [&] { return ++asked >= 3; });
  }
  EXPECT_EQ(read, CaptureHandle::Read::Interrupted);
  EXPECT_GE(asked.load(), 3);
}

TEST(CaptureHandle, CloseFromAnotherThreadEndsAWaitingRead) {
  auto opened = CaptureHandle::open("lo");
  ASSERT_TRUE(opened.ok()) << opened.error();
  CaptureHandle& handle = **opened;
  std::atomic<bool> reading{false};
  auto reader = std::async(std::launch::async, [&] {
    CaptureHandle::Read read = CaptureHandle::Read::Packet;
    while (read == CaptureHandle::Read::Packet) {
      // Set just before the read begins, so the close may arrive shortly before the wait or in the
      // middle of it. Both must end in EndOfData.
      reading = true;
      // The stop callback always says no, which leaves the close as the only way out of the loop.
      read = handle.next([](auto) {}, [] { return false; });
    }
    return read;
  });
  ASSERT_TRUE(testing::waitUntil([&] { return reading.load(); }));
  handle.close();
  EXPECT_TRUE(handle.closed());
  // The limit turns a read that misses the close into a failed check before get would wait on it.
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get(), CaptureHandle::Read::EndOfData);
}

TEST(CaptureHandle, ClosingTwiceIsHarmlessAndLaterReadsEndAtOnce) {
  auto opened = CaptureHandle::open("lo");
  ASSERT_TRUE(opened.ok()) << opened.error();
  (*opened)->close();
  (*opened)->close();
  // The stop callback would never end this read, so the closed handle has to do it.
  EXPECT_EQ((*opened)->next([](auto) {}, [] { return false; }), CaptureHandle::Read::EndOfData);
}

}  // namespace
}  // namespace hostloom::capture
