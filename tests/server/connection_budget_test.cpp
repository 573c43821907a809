// A full connection budget makes room by closing the connection idle the
// longest, and refuses a newcomer only when every connection is busy.
#include "server/connection_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "raw_connection.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

// Sets only the limit; the other options keep the harness's defaults.
HarnessOptions budgetOf(std::size_t limit) {
  HarnessOptions options;
  options.connections.limit = limit;
  return options;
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
  // A pointer, so that reset() can close the page later and free its place.
  auto page = std::make_unique<RawConnection>(server.port());
  ASSERT_TRUE(page->send("GET /ws HTTP/1.1\r\nHost: " + server.host() +
                         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                         "Sec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  const auto handshake = page->receiveAnswer(5s);
  ASSERT_TRUE(handshake && handshake->starts_with("HTTP/1.1 101"));
  RawConnection halfway(server.port());
  // The header is left unfinished, which makes this connection busy without an answer under way.
  ASSERT_TRUE(halfway.send("GET /interfaces HTTP/1.1\r\n"));
  // Both counts matter: a connection still counted as idle would be closed in favour of the next
  // one, and nobody would be refused.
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
  // A ping with the mask bit set, length 0 and a four-byte mask. The explicit 6 is needed because
  // the text contains zero bytes; the pong below needs its 2 for the same reason.
  ASSERT_TRUE(page->send(std::string("\x89\x80\0\0\0\0", 6)));
  EXPECT_EQ(page->receive(2, 5s), std::string("\x8a\x00", 2));

  // One of the two places becomes free, and waiting for the log line makes sure the server has
  // noticed before the next connection comes.
  page.reset();
  EXPECT_TRUE(log.waitFor(std::string(kRecoveredLine)));
  RawConnection welcome(server.port());
  EXPECT_EQ(ask(welcome, server), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace hostloom::testing
