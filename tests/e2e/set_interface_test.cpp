// Switching the capture interface through the real binary: the answer says
// how the switch went, the interface list follows devices that come and go,
// and the server's own connections never show up as traffic. The devices are
// veth pairs each test makes and removes itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "loopback_socket.hpp"
#include "veth_pair.hpp"
#include "wait_until.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

// Nothing is escaped, so the text must hold no quote or backslash if the result is to be valid
// JSON. The closing quote matters to listed(): it keeps "lo" from being found inside a longer name
// such as "lo0".
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Builds the request body; selection("lo") gives {"interface":"lo"}.
std::string selection(const std::string& name) {
  return R"({"interface":)" + quoted(name) + "}";
}

// Each test gets a process and directories of its own. Members are destroyed in reverse order, so
// the process object goes before the two directories it was given.
class SetInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from here before anything is started, and GoogleTest then leaves out the
    // test body, so no test sees an empty hostloom_.
    if (::geteuid() != 0) GTEST_SKIP() << "capture and veth pairs need root";
    writeScript(stubs_.path() / "xdg-open", "exit 0");
    hostloom_.emplace(HostloomProcess::Options(tmp_.path(), stubs_.path()));
    const std::optional<int> port = waitForServerPort(logFile());
    ASSERT_TRUE(port) << readFile(logFile());
    port_ = *port;
    // Waiting for the first capture keeps a test's own switch from racing the initial one. The
    // pattern leaves the interface name open because it depends on the machine.
    ASSERT_TRUE(waitForLog(logFile(), std::regex("LIVE Packet capture started on")));
  }

  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }
  std::string log() const { return readFile(logFile()); }

  // A missing reply becomes a default HttpReply, so tests can compare status and body without
  // unwrapping an optional.
  HttpReply post(const std::string& body, std::chrono::milliseconds timeout = 10s) {
    const std::optional<HttpReply> reply =
        httpRequest(port_, "POST", "/set-interface", body, timeout);
    return reply.value_or(HttpReply{});
  }

  // An empty string stands for no reply or any status but 200, so listed() is false in those cases
  // too.
  std::string interfaces() {
    const std::optional<HttpReply> reply = httpRequest(port_, "GET", "/interfaces");
    return reply && reply->status == 200 ? reply->body : "";
  }

  bool listed(const std::string& name) {
    return interfaces().find(quoted(name)) != std::string::npos;
  }

  // Polls /graph until `wanted` is in it, sending `traffic` before each look.
  template <typename Traffic>
  bool graphShows(const std::string& wanted, Traffic traffic) {
    // The deadline is tested only before a round, so a request begun just in time may still finish
    // after it and count.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      // Traffic is sent again each round because a packet sent before the capture is ready leaves
      // no edge behind.
      traffic();
      const std::optional<HttpReply> graph = httpRequest(port_, "GET", "/graph");
      if (graph && graph->body.find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A datagram from a fresh loopback port; the edge's text in /graph.
  std::string udpOnLoopback(testing::Socket& receiver) {
    testing::Socket sender(AF_INET, SOCK_DGRAM);
    sender.sendTo(receiver.port());
    // The comma ends the number: without it, port 4000 would also be found in 40001.
    return R"("protocol":"UDP","dstPort":)" + std::to_string(receiver.port()) + ",";
  }

  std::size_t logCount(const std::string& text) {
    const std::string all = log();
    std::size_t count = 0;
    // The search resumes one character after the last match began, so overlapping matches count:
    // "aa" is found twice in "aaa".
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  ScratchDir tmp_;
  ScratchDir stubs_;
  std::optional<HostloomProcess> hostloom_;
  int port_ = 0;
};

struct RequestCase {
  const char* name;
  std::string body;
  int status;
  std::string answer;
};

TEST_F(SetInterfaceTest, EachRequestIsAnsweredWithHowTheSwitchWent) {
  ASSERT_EQ(post(selection("lo")).status, 200);
  // The newline after the name makes sure that the capture started on lo itself and not on an
  // interface whose name merely begins so.
  ASSERT_TRUE(waitForLog(logFile(), std::regex("LIVE Packet capture started on lo\n")));
  // A JSON null and an object without the key are answered like an empty name, while a value of
  // the wrong type or an empty body is an invalid request.
  const std::vector<RequestCase> cases{
      {"current interface again", selection("lo"), 200, "Interface set\n"},
      {"no such interface", selection("hostloom-none0"), 400,
       "No such interface: hostloom-none0\n"},
      {"empty name", selection(""), 400, "No such interface: \n"},
      {"null", "null", 400, "No such interface: \n"},
      {"empty object", "{}", 400, "No such interface: \n"},
      {"not a string", R"({"interface":5})", 400, "Invalid request body\n"},
      {"empty body", "", 400, "Invalid request body\n"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = post(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // The count covers the whole log, so neither the repeated choice of lo nor the refused requests
  // may have logged a further switch.
  EXPECT_EQ(logCount("Switching to interface"), 1u) << "the capture stayed on lo";
  // The log alone would not reveal a capture that stopped silently, so new traffic has to reach
  // the graph as well.
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  EXPECT_TRUE(graphShows(udpOnLoopback(receiver), [&] { udpOnLoopback(receiver); }))
      << "capture still runs on lo";
}

TEST_F(SetInterfaceTest, AnInterfaceMadeAfterStartCanBeChosenAndItsLossIsLoggedOnce) {
  testing::VethPair veth;
  ASSERT_TRUE(testing::waitUntil([&] { return listed(veth.name()); })) << interfaces();
  const HttpReply chosen = post(selection(veth.name()));
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body, "Interface set\n");

  testing::Socket sender(AF_INET, SOCK_DGRAM);
  sockaddr_storage to = testing::Socket::loopback(AF_INET, 9);
  // The loopback address serves as a template: family and port 9 stay, and only the IP is replaced
  // by the neighbour's.
  inet_pton(AF_INET, veth.neighbour().c_str(), &reinterpret_cast<sockaddr_in*>(&to)->sin_addr);
  EXPECT_TRUE(graphShows("\"name\":\"" + veth.neighbour() + "\"", [&] {
    sender.sendTo(to, sizeof(sockaddr_in));
  })) << "traffic on the new interface is folded into the graph";

  // The pair is removed while the capture is running on it, which is what makes the capture end.
  ASSERT_TRUE(veth.remove());
  const std::string ended = "Capture on " + veth.name() + " (" + veth.name() + ") ended: ";
  ASSERT_TRUE(testing::waitUntil([&] {
    const std::string all = log();
    // The second search starts at the end message, so a waiting message from earlier in the log
    // does not satisfy it.
    const std::size_t at = all.find(ended);
    return at != std::string::npos &&
           all.find("Waiting for new interface selection...", at) != std::string::npos;
  })) << log();
  // The list catches up with the removal in its own time, so the refusal is tested only once the
  // name is gone.
  EXPECT_TRUE(testing::waitUntil([&] { return !listed(veth.name()); })) << interfaces();
  EXPECT_EQ(post(selection(veth.name())).status, 400) << "a vanished interface is refused";

  EXPECT_EQ(post(selection("lo")).status, 200);
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  EXPECT_TRUE(graphShows(udpOnLoopback(receiver), [&] { udpOnLoopback(receiver); }));
  // Counted last, after another capture has run, so that a repeated message would have had time to
  // appear.
  EXPECT_EQ(logCount(ended), 1u);
}

TEST_F(SetInterfaceTest, AListedInterfaceThatCannotBeOpenedIsAnsweredWithLibpcapsMessage) {
  // A pair left down is still listed, which separates this case (500, opening fails) from an
  // unknown name (400).
  testing::VethPair down(/*up=*/false);
  ASSERT_TRUE(testing::waitUntil([&] { return listed(down.name()); })) << interfaces();
  const HttpReply refused = post(selection(down.name()));
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find(down.name()), std::string::npos) << refused.body;
  // The log line carries the answer without its last character, the newline. For an empty body
  // size() - 1 wraps round to the largest value, and substr still returns an empty string.
  EXPECT_TRUE(log().find("Failed to open device " + down.name() + " (" + down.name() + "): " +
                         refused.body.substr(0, refused.body.size() - 1)) != std::string::npos)
      << log();
  EXPECT_EQ(post(selection("lo")).status, 200) << "a later selection works";
}

TEST_F(SetInterfaceTest, TheServersOwnTrafficIsNotCapturedButOtherLoopbackTrafficIs) {
  ASSERT_EQ(post(selection("lo")).status, 200);
  // The connection stays open until the test ends, so the server has a WebSocket client as well as
  // plain requests during the capture.
  std::optional<WebSocketClient> page = WebSocketClient::connect(port_);
  ASSERT_TRUE(page);
  testing::Socket receiver(AF_INET, SOCK_DGRAM);
  receiver.bindLoopback();
  // Every look at /graph is itself a connection to the server's port.
  ASSERT_TRUE(graphShows(udpOnLoopback(receiver), [&] {
    // The UDP edge is the control: once it shows, the capture on lo demonstrably works, and a
    // missing TCP edge means that the server's traffic was left out.
    udpOnLoopback(receiver);
    (void)httpRequest(port_, "GET", "/interfaces");
  }));
  const std::optional<HttpReply> graph = httpRequest(port_, "GET", "/graph");
  ASSERT_TRUE(graph);
  const std::string ownEdge = R"("protocol":"TCP","dstPort":)" + std::to_string(port_) + ",";
  EXPECT_EQ(graph->body.find(ownEdge), std::string::npos) << graph->body;
  EXPECT_EQ(log().find("without the capture filter"), std::string::npos) << log();
}

}  // namespace
}  // namespace hostloom::e2e
