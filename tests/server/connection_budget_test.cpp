// A full connection budget makes room by closing the connection idle the
// longest, then a request that has been arriving for too long, and pages
// past their share; a newcomer is refused only when every connection is
// young or busy.
#include "server/connection_budget.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_connection.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

HarnessOptions budgetOf(std::size_t limit, std::chrono::milliseconds headStart = 60s) {
  HarnessOptions options;
  options.connections.limit = limit;
  options.connections.deadlines.headStart = headStart;
  return options;
}

std::string upgradeRequest(const RunningServer& server) {
  return "GET /ws HTTP/1.1\r\nHost: " + server.host() +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// Has to match the server's log line word for word, the limit included.
std::string reachedLine(std::size_t limit) {
  return "Connection limit reached (" + std::to_string(limit) + " connections): closing idle ones";
}

constexpr std::string_view kRecoveredLine = "Connection limit recovered";

// Asks for no close, so under HTTP/1.1 the connection stays open and goes back to idle after its
// answer.
std::string interfacesRequest(const RunningServer& server) {
  return "GET /interfaces HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
}

// Sends one request and reads its answer's status line.
std::string ask(RawConnection& connection, const RunningServer& server) {
  // Failures come back as text, so the caller's comparison with the status line shows which step
  // went wrong.
  if (!connection.send(interfacesRequest(server))) return "not sent";
  const auto answer = connection.receiveAnswer(5s);
  if (!answer) return "no answer";
  return answer->substr(0, answer->find("\r\n"));
}

TEST(ConnectionBudgetTest, TheConnectionIdleTheLongestMakesRoomForANewOne) {
  LogCapture log;
  RunningServer server(budgetOf(3));
  // Held by pointer so that clear() can close them in the middle of the test.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 1; i <= 3; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port()));
    // Waiting for each connection to count as idle before opening the next fixes the order in
    // which they went idle.
    ASSERT_TRUE(waitUntil([&] { return server.server().idleConnections() == i; }));
  }

  // An answer reaches the client a moment before its connection counts as
  // idle again; the order of going idle is the point here.
  const auto allIdleAgain = [&] { return server.server().idleConnections() == 3; };
  // The fourth connection under a limit of 3, so idle[0] has to go.
  RawConnection newcomer(server.port());
  EXPECT_EQ(ask(newcomer, server), "HTTP/1.1 200 OK");
  EXPECT_TRUE(idle[0]->waitForEnd(5s)) << "the first idle one was closed";
  EXPECT_EQ(idle[0]->received(), 0u);
  ASSERT_TRUE(waitUntil(allIdleAgain));
  // Idle order, oldest first, is now idle[1], idle[2], newcomer. Once idle[1] and then idle[2]
  // have been answered it is newcomer, idle[1], idle[2].
  EXPECT_EQ(ask(*idle[1], server), "HTTP/1.1 200 OK");
  ASSERT_TRUE(waitUntil(allIdleAgain));
  EXPECT_EQ(ask(*idle[2], server), "HTTP/1.1 200 OK");
  ASSERT_TRUE(waitUntil(allIdleAgain));
  EXPECT_EQ(server.server().openConnections(), 3u);

  // The newcomer went idle before the two that answered after it.
  RawConnection latecomer(server.port());
  EXPECT_EQ(ask(latecomer, server), "HTTP/1.1 200 OK");
  EXPECT_TRUE(newcomer.waitForEnd(5s));
  EXPECT_EQ(ask(*idle[1], server), "HTTP/1.1 200 OK");
  // Two connections were closed to make room, but the budget stayed full in between.
  EXPECT_EQ(log.count(reachedLine(3)), 1u) << "one line for the whole stretch";
  EXPECT_FALSE(log.contains(std::string(kRecoveredLine)));

  // Leaves only the latecomer open, well under the limit.
  idle.clear();
  EXPECT_TRUE(log.waitFor(std::string(kRecoveredLine)));
  EXPECT_EQ(log.count(std::string(kRecoveredLine)), 1u);
  EXPECT_LT(*log.indexOf(reachedLine(3)), *log.indexOf(std::string(kRecoveredLine)));
}

TEST(ConnectionBudgetTest, ANewcomerIsRefusedWhenEveryConnectionIsBusy) {
  LogCapture log;
  RunningServer server(budgetOf(2));
  auto page = std::make_unique<RawConnection>(server.port());
  ASSERT_TRUE(page->send(upgradeRequest(server)));
  const auto handshake = page->receiveAnswer(5s);
  ASSERT_TRUE(handshake && handshake->starts_with("HTTP/1.1 101"));
  RawConnection halfway(server.port());
  ASSERT_TRUE(halfway.send("GET /interfaces HTTP/1.1\r\n"));
  ASSERT_TRUE(waitUntil([&] {
    return server.server().openConnections() == 2 && server.server().idleConnections() == 0;
  }));

  RawConnection refused(server.port());
  EXPECT_TRUE(refused.waitForEnd(5s));
  EXPECT_EQ(refused.received(), 0u) << "closed without an answer";
  EXPECT_TRUE(log.contains(reachedLine(2)));

  // The busy ones carry on.
  ASSERT_TRUE(halfway.send("Host: " + server.host() + "\r\n\r\n"));
  const auto answer = halfway.receiveAnswer(5s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK")) << *answer;
  ASSERT_TRUE(page->send(std::string("\x89\x80\0\0\0\0", 6)));
  EXPECT_EQ(page->receive(2, 5s), std::string("\x8a\x00", 2));

  page.reset();
  EXPECT_TRUE(log.waitFor(std::string(kRecoveredLine)));
  RawConnection welcome(server.port());
  EXPECT_EQ(ask(welcome, server), "HTTP/1.1 200 OK");
}

TEST(ConnectionBudgetTest, ARequestArrivingPastItsHeadStartMakesRoomForANewOne) {
  RunningServer server(budgetOf(2, 200ms));
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.send("G"));
  RawConnection slower(server.port());
  ASSERT_TRUE(slower.send("G"));
  ASSERT_TRUE(waitUntil([&] { return server.server().openConnections() == 2; }));
  std::this_thread::sleep_for(300ms);

  RawConnection newcomer(server.port());
  EXPECT_EQ(ask(newcomer, server), "HTTP/1.1 200 OK");
  // Which of the two the server saw first is its own affair; one of them
  // was closed, unanswered.
  const bool slowClosed = slow.waitForEnd(300ms);
  const bool slowerClosed = slower.waitForEnd(slowClosed ? 300ms : 5s);
  EXPECT_NE(slowClosed, slowerClosed);
  EXPECT_EQ(slow.received() + slower.received(), 0u);
}

TEST(ConnectionBudgetTest, PagesPastTheirShareCloseTheOldestPage) {
  RunningServer server(budgetOf(4));
  std::vector<std::unique_ptr<RawConnection>> pages;
  for (std::size_t i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(pages.back()->send(upgradeRequest(server)));
    const auto handshake = pages.back()->receive(12, 5s);
    ASSERT_EQ(handshake, "HTTP/1.1 101");
    ASSERT_TRUE(waitUntil(
        [&] { return server.server().openConnections() == std::min<std::size_t>(i + 1, 2); }));
  }

  EXPECT_TRUE(pages[0]->waitForEnd(5s)) << "two pages at most in a budget of four";
  EXPECT_FALSE(pages[1]->ended());
  EXPECT_FALSE(pages[2]->ended());
  RawConnection request(server.port());
  EXPECT_EQ(ask(request, server), "HTTP/1.1 200 OK");
}

// The owner's own scripts hold pages that never speak and requests that
// never end, renewed all along: its control requests still get through.
TEST(ConnectionBudgetTest, ControlRequestsGetThroughFloodsOfQuietPagesAndEndlessRequests) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 4000) GTEST_SKIP() << "needs 4000 descriptors";
  HarnessOptions options;  // the server's own limit and head start
  RunningServer server(options);
  constexpr std::size_t kFlood = 600;
  constexpr int kControlRequests = 60;

  std::vector<std::unique_ptr<RawConnection>> pages;
  for (std::size_t i = 0; i < kFlood; ++i) {
    pages.push_back(std::make_unique<RawConnection>(server.port()));
    pages.back()->send(upgradeRequest(server));
  }
  std::vector<std::unique_ptr<RawConnection>> endless;
  const auto renew = [&](std::unique_ptr<RawConnection>& connection) {
    connection = std::make_unique<RawConnection>(server.port());
    connection->send("G");
  };
  for (std::size_t i = 0; i < kFlood; ++i) renew(endless.emplace_back());
  std::this_thread::sleep_for(1500ms);

  int answered = 0;
  std::size_t next = 0;
  for (int i = 0; i < kControlRequests; ++i) {
    // Each endless request is renewed once while the control requests run.
    for (std::size_t k = 0; k < kFlood / kControlRequests; ++k) renew(endless[next++ % kFlood]);
    RawConnection control(server.port());
    const std::string body = R"({"interface":"Example Ethernet Adapter"})";
    control.send("POST /set-interface HTTP/1.1\r\nHost: " + server.host() +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto answer = control.receiveAnswer(2s);
    if (answer && answer->starts_with("HTTP/1.1 200")) ++answered;
  }

  EXPECT_GE(answered, kControlRequests * 9 / 10);
  EXPECT_LE(server.server().openConnections(), server::kDefaultConnectionLimit);
}

}  // namespace
}  // namespace hostloom::testing
