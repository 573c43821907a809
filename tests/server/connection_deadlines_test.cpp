// Clients that stop half-way are closed once their deadline passes; clients
// that are slow but keep moving are not.
#include "server/connection_deadlines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "address_values.hpp"
#include "raw_connection.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each deadline differs from the others, so the time a connection lasted
// tells which one ended it.
constexpr server::ConnectionDeadlines kShort{
    .header = 1000ms, .body = 2000ms, .idle = 3000ms, .writeStall = 1000ms, .handshake = 1000ms};
constexpr auto kDripPace = 200ms;
constexpr auto kEarly = 300ms;  // a keep-alive deadline starts before the client sees its answer
constexpr auto kLate = 3s;      // a loaded machine may run the timer late

HarnessOptions shortDeadlines() {
  HarnessOptions options;
  options.periods.refresh = 100ms;
  options.connections.deadlines = kShort;
  return options;
}

// A snapshot of about two megabytes: far more than the socket buffers
// between the server and a reader hold.
void fillGraph(RunningServer& server) {
  std::vector<PacketInfo> packets(6000);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    packets[i].SrcIP =
        testing::ip("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    packets[i].DstIP =
        testing::ip("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    packets[i].Protocol = TransportProtocol::TCP;
    packets[i].DstPort = 443;
  }
  server.graph().ProcessPacketBatch(packets);
}

// The size of the snapshot once it shows the filled graph; 0 if it never does.
std::size_t bigSnapshot(RunningServer& server) {
  const auto big = [&] {
    const auto snapshot = server.server().cachedSnapshot();
    return snapshot && snapshot->size() > 1'000'000;
  };
  return waitUntil(big, 30s, 10ms) ? server.server().cachedSnapshot()->size() : 0;
}

std::string withHost(std::string text, const RunningServer& server) {
  const std::string marker = "{host}";
  if (const auto at = text.find(marker); at != std::string::npos) {
    text.replace(at, marker.size(), server.host());
  }
  return text;
}

struct StalledClient {
  const char* name;
  std::string opening;  // sent at once; "{host}" becomes the server's Host
  bool readsAnswer;     // reads the answer to `opening` before stalling
  std::string drip;     // then sent one byte per kDripPace
  milliseconds deadline;
  int receiveBuffer = 0;  // SO_RCVBUF, when set
};

void PrintTo(const StalledClient& client, std::ostream* out) {
  *out << client.name;
}

class StalledClientTest : public ::testing::TestWithParam<StalledClient> {};

TEST_P(StalledClientTest, IsClosedOnceItsDeadlinePasses) {
  const StalledClient& client = GetParam();
  RunningServer server(shortDeadlines());
  fillGraph(server);
  const std::size_t snapshotSize = bigSnapshot(server);
  ASSERT_NE(snapshotSize, 0u);

  RawConnection connection(server.port(), client.receiveBuffer);
  if (!client.opening.empty()) {
    ASSERT_TRUE(connection.send(withHost(client.opening, server)));
  }
  if (client.readsAnswer) {
    ASSERT_TRUE(connection.receiveAnswer(5s));
  }
  const auto start = Clock::now();
  ASSERT_TRUE(waitUntil([&] { return server.server().openConnections() == 1; }));

  std::size_t dripped = 0;
  auto nextDrip = start + kDripPace;
  const bool closed = waitUntil(
      [&] {
        if (dripped < client.drip.size() && Clock::now() >= nextDrip) {
          connection.send(client.drip.substr(dripped++, 1));
          nextDrip += kDripPace;
        }
        return server.server().openConnections() == 0;
      },
      client.deadline + kLate + 2s, 5ms);
  const auto lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

  ASSERT_TRUE(closed) << "still open after " << lasted.count() << " ms";
  EXPECT_GE(lasted, client.deadline - kEarly);
  EXPECT_LE(lasted, client.deadline + kLate);
  EXPECT_TRUE(connection.waitForEnd(5s)) << "the client sees the end of the connection";
  EXPECT_LT(connection.received(), snapshotSize) << "no answer went out whole";
}

INSTANTIATE_TEST_SUITE_P(
    Clients, StalledClientTest,
    ::testing::Values(StalledClient{"IdleFreshConnection", "", false, "", kShort.idle},
                      StalledClient{"IdleKeepAliveAfterOneAnswer",
                                    "GET /interfaces HTTP/1.1\r\nHost: {host}\r\n\r\n", true, "",
                                    kShort.idle},
                      StalledClient{"PartialRequestLine", "GET /interf", false, "", kShort.header},
                      StalledClient{"HeaderDrip", "GET /interfaces HTTP/1.1\r\n", false,
                                    "X-Slow: " + std::string(40, 'a'), kShort.header},
                      StalledClient{"BodyDrip",
                                    "POST /set-interface HTTP/1.1\r\nHost: {host}\r\n"
                                    "Content-Type: application/json\r\nContent-Length: 64\r\n\r\n",
                                    false, std::string(64, ' '), kShort.body},
                      StalledClient{"GraphReaderThatStopsReading",
                                    "GET /graph HTTP/1.1\r\nHost: {host}\r\n\r\n", false, "",
                                    kShort.writeStall, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionDeadlinesTest, ASlowReaderThatKeepsTakingBytesGetsTheWholeGraph) {
  RunningServer server(shortDeadlines());
  fillGraph(server);
  const std::size_t snapshotSize = bigSnapshot(server);
  ASSERT_NE(snapshotSize, 0u);

  RawConnection reader(server.port(), 64 * 1024);
  ASSERT_TRUE(reader.send(withHost("GET /graph HTTP/1.1\r\nHost: {host}\r\n\r\n", server)));
  const auto start = Clock::now();
  std::string answer;
  // About 400 kB/s: the whole answer takes several write deadlines.
  while (answer.size() < snapshotSize && !reader.ended() && Clock::now() - start < 60s) {
    answer += reader.receive(8 * 1024, 1s);
    std::this_thread::sleep_for(20ms);
  }
  const auto lasted = Clock::now() - start;

  ASSERT_FALSE(reader.ended()) << "cut after " << answer.size() << " bytes";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with(server.server().cachedSnapshot()->text()));
  EXPECT_GT(lasted, 2 * kShort.writeStall);
}

// Far slower than the kernel's buffers take to drain at once: a write waits
// for room for longer than the write stall, while the reader keeps taking
// bytes from a receive buffer that holds only a few of them. The reader's
// kernel reopens its window only once a good part of that buffer is free, so
// the server sees the bytes move every two or three seconds at this pace: the
// stall allowed here is longer than that, and far shorter than the answer.
TEST(ConnectionDeadlinesTest, AReaderTakingAKilobyteASecondIsNeverCut) {
  auto options = shortDeadlines();
  options.connections.deadlines.writeStall = 5s;
  RunningServer server(options);
  fillGraph(server);
  const std::size_t snapshotSize = bigSnapshot(server);
  ASSERT_NE(snapshotSize, 0u);

  RawConnection reader(server.port(), 4096);
  ASSERT_TRUE(reader.send(withHost("GET /graph HTTP/1.1\r\nHost: {host}\r\n\r\n", server)));
  const auto slowFor = 2 * std::max(options.connections.deadlines.writeStall, kShort.header);
  const auto start = Clock::now();
  std::string answer;
  while (!reader.ended() && Clock::now() - start < slowFor) {
    answer += reader.receive(256, 1s);
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_FALSE(reader.ended()) << "cut after " << answer.size() << " bytes";
  ASSERT_LT(answer.size(), snapshotSize) << "the answer must outlast the slow reading";

  // The rest as fast as it comes: the answer was not given up meanwhile.
  const auto restStart = Clock::now();
  while (answer.size() < snapshotSize && !reader.ended() && Clock::now() - restStart < 60s) {
    answer += reader.receive(64 * 1024, 1s);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with(server.server().cachedSnapshot()->text()))
      << "got " << answer.size() << " bytes";
}

TEST(ConnectionDeadlinesTest, APageSocketOutlivesEveryHttpDeadline) {
  RunningServer server(shortDeadlines());
  RawConnection page(server.port());
  ASSERT_TRUE(
      page.send(withHost("GET /ws HTTP/1.1\r\nHost: {host}\r\nConnection: Upgrade\r\n"
                         "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                         server)));
  const auto handshake = page.receiveAnswer(5s);
  ASSERT_TRUE(handshake);
  ASSERT_TRUE(handshake->starts_with("HTTP/1.1 101")) << *handshake;

  const auto quietFor = kShort.idle + kShort.header + 500ms;
  EXPECT_FALSE(waitUntil([&] { return server.server().openConnections() != 1; }, quietFor, 10ms));

  // The first snapshot reached the page while it was quiet; read it away so
  // that the next bytes are the answer to the ping.
  while (!page.receive(64 * 1024, 200ms).empty()) {
  }
  // A ping (masked, empty) is still answered with a pong.
  ASSERT_TRUE(page.send(std::string("\x89\x80\0\0\0\0", 6)));
  EXPECT_EQ(page.receive(2, 5s), std::string("\x8a\x00", 2));
}

}  // namespace
}  // namespace hostloom::testing
