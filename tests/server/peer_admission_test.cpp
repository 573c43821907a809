// Only this process's user, root and the members of an allowed group are
// served: another local user's connection is closed before a byte of it is
// read, on every route and on /ws, and holds no place in the budget.
#include "server/peer_admission.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "local_user.hpp"
#include "raw_connection.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

struct Knock {
  const char* name;
  std::string request;  // without Host, which is added
};

std::string withHost(const std::string& request, const RunningServer& server) {
  const std::size_t endOfLine = request.find("\r\n") + 2;
  return request.substr(0, endOfLine) + "Host: " + server.host() + "\r\n" +
         request.substr(endOfLine);
}

const std::vector<Knock> kKnocks = {
    {"Page", "GET / HTTP/1.1\r\n\r\n"},
    {"Interfaces", "GET /interfaces HTTP/1.1\r\n\r\n"},
    {"Graph", "GET /graph HTTP/1.1\r\n\r\n"},
    {"Names", "GET /names HTTP/1.1\r\n\r\n"},
    {"Filter", "GET /filter HTTP/1.1\r\n\r\n"},
    {"Stats", "GET /stats HTTP/1.1\r\n\r\n"},
    {"SetInterface",
     "POST /set-interface HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n"
     R"({"interface":"x"})"},
    {"SetFilter",
     "POST /set-filter HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
     R"({"filter":"port 53"})"},
    {"Reset", "POST /reset HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
    {"RemoveStale", "POST /remove-stale HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
    {"WebSocket",
     "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
};

// Each knock on a connection of its own, all open at once: how many bytes
// came back on each, and whether the server closed it.
std::string knockAll(unsigned short port, const std::vector<std::string>& requests) {
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const std::string& request : requests) {
    connections.push_back(std::make_unique<RawConnection>(port));
    connections.back()->send(request);
  }
  std::string outcome;
  for (auto& connection : connections) {
    const bool closed = connection->waitForEnd(5s);
    outcome += std::to_string(connection->received()) + (closed ? " closed\n" : " open\n");
  }
  return outcome;
}

class PeerAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user";
    ASSERT_TRUE(stranger_.made()) << "cannot make the user " << stranger_.name();
  }

  LocalUser stranger_{"hlpeer"};
};

TEST_F(PeerAdmissionTest, AnotherUserIsClosedUnansweredOnEveryRouteAndHoldsNoSlot) {
  LogCapture log;
  RunningServer server;
  std::vector<std::string> requests;
  std::string expected;
  for (const Knock& knock : kKnocks) {
    requests.push_back(withHost(knock.request, server));
    expected += "0 closed\n";
  }
  const unsigned short port = server.port();

  const auto outcome = stranger_.run([&] { return knockAll(port, requests); });

  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, expected);
  EXPECT_EQ(server.server().openConnections(), 0u);
  EXPECT_TRUE(server.captureLoop().taken().empty()) << "no switch reached the capture side";
  const std::string refused = "Refused connections of uid " + std::to_string(stranger_.uid()) +
                              ": only uid " + std::to_string(::getuid()) + " and root are served";
  EXPECT_EQ(log.count(refused), 1u) << "one line for all of them";

  // This process's own requests are served as ever.
  RawConnection own(server.port());
  ASSERT_TRUE(own.send(withHost("GET /interfaces HTTP/1.1\r\n\r\n", server)));
  const auto answer = own.receiveAnswer(5s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK")) << *answer;
}

TEST_F(PeerAdmissionTest, MembersOfTheAllowedGroupAreServed) {
  HarnessOptions options;
  options.connections.allowedGroup = stranger_.gid();
  RunningServer server(options);
  const std::string request = withHost("GET /interfaces HTTP/1.1\r\n\r\n", server);
  const unsigned short port = server.port();

  const auto status = stranger_.run([&] {
    RawConnection connection(port);
    connection.send(request);
    const auto answer = connection.receiveAnswer(5s);
    return answer ? answer->substr(0, answer->find("\r\n")) : std::string("no answer");
  });

  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace hostloom::testing
