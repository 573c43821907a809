// GET /stats through the real binary, capturing on the loopback interface:
// the counters follow real traffic, and the route keeps the origin rules of
// the other GET routes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "loopback_capture_test_base.hpp"
#include "loopback_socket.hpp"

namespace hostloom::e2e {
namespace {

// The value of a top-level counter in a /stats answer; nothing when absent.
std::optional<std::uint64_t> counterIn(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("\"" + name + "\":([0-9]+)"))) return std::nullopt;
  return std::stoull(match[1].str());
}

class CaptureStatsTest : public LoopbackCaptureTest {
 protected:
  std::string stats(const HeaderList& headers = {}) {
    const auto reply = httpRequest(port_, "GET", "/stats", {}, 5s, headers);
    if (!reply || reply->status != 200) return {};
    return reply->body;
  }
};

TEST_F(CaptureStatsTest, FramesReadGrowWithTrafficOnTheCapturedInterface) {
  const std::string first = stats();
  ASSERT_NE(first.find("\"interface\":\"lo\""), std::string::npos) << first;
  const std::optional<std::uint64_t> before = counterIn(first, "framesRead");
  ASSERT_TRUE(before) << first;
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  testing::Socket sender(AF_INET, SOCK_DGRAM);
  constexpr std::uint64_t kDatagrams = 20;
  for (std::uint64_t sent = 0; sent < kDatagrams; ++sent)
    ASSERT_TRUE(sender.sendTo(receiver.port()));
  std::string last;
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    last = stats();
    const auto read = counterIn(last, "framesRead");
    const auto queued = counterIn(last, "recordsQueued");
    if (read && queued && *read >= *before + kDatagrams && *queued >= kDatagrams) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(counterIn(last, "framesRead").value_or(0), *before + kDatagrams) << last;
  EXPECT_GE(counterIn(last, "recordsQueued").value_or(0), kDatagrams) << last;
  EXPECT_EQ(counterIn(last, "kernelDrops"), 0u) << last;
  EXPECT_NE(last.find("\"ignored\":{\"noNetworkLayer\":"), std::string::npos) << last;
  EXPECT_EQ(counterIn(last, "namesDropped"), 0u) << last;
  EXPECT_TRUE(counterIn(last, "evictedEdges")) << last;
}

TEST_F(CaptureStatsTest, OnlyThePagesOwnOriginIsAnswered) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const auto same = httpRequest(port_, "GET", "/stats", {}, 5s, {{"Origin", own}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);
  EXPECT_NE(same->head.find("Access-Control-Allow-Origin: " + own), std::string::npos)
      << same->head;
  EXPECT_NE(same->head.find("Cache-Control: no-store"), std::string::npos) << same->head;
  const auto other =
      httpRequest(port_, "GET", "/stats", {}, 5s, {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  EXPECT_EQ(other->head.find("Access-Control-Allow-Origin"), std::string::npos);
  EXPECT_EQ(other->body, "Forbidden\n");
}

}  // namespace
}  // namespace hostloom::e2e
