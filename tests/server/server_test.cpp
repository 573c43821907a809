#include "server/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

TEST(ServerTest, ListenerBindsAnIpv4LoopbackPortAndReportsIt) {
  auto first = server::BoundSocket::open();
  ASSERT_TRUE(first) << first.error();
  // The first socket stays open while the second binds; had it closed, the system could hand out
  // the same port again.
  auto second = server::BoundSocket::open();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(first->valid() && second->valid());
  EXPECT_TRUE(first->address().starts_with("127.0.0.1:")) << first->address();
  // Appended rather than "literal" + string: gcc 12 at -O3 reports a false
  // overlap (-Wrestrict) inside that operator+.
  EXPECT_TRUE(first->address().ends_with(std::string(":").append(std::to_string(first->port()))))
      << first->address();
  EXPECT_NE(first->address(), second->address()) << "two runs get different ports";
}

TEST(ServerTest, StartLogsTheAddressAndServesUntilTheListenerCloses) {
  LogCapture log;
  graph::Graph graph;
  auto server = server::NewServer(
      graph,
      server::InterfaceSelector{
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"eth0"}; },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      server::WebFS{kTestPage});
  auto listener = server::BoundSocket::open();
  ASSERT_TRUE(listener) << listener.error();
  const auto address = listener->address();
  const auto port = listener->port();
  Result<void> result;
  std::thread serving([&] { result = server->Start(std::move(*listener)); });
  ASSERT_TRUE(log.waitFor("Serving embedded web content via FileServer"));
  EXPECT_EQ(log.indexOf("Starting server on http://" + address + " with endpoints..."), 0u);
  EXPECT_EQ(fetch(port, HttpRequest{"GET", "/", {}, {}}).status, 200);
  server->Stop();
  serving.join();
  ASSERT_FALSE(result) << "Start returns why serving ended";
  EXPECT_FALSE(result.error().empty());
}

TEST(ServerTest, GraphAnswers503UntilTheFirstRefreshThenTheSnapshot) {
  LogCapture log;
  RunningServer server;  // the production periods
  // This request has to arrive before the first refresh, so nothing slow may be put between
  // starting the server and this line.
  const auto early = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
  EXPECT_EQ(early.status, 503);
  EXPECT_EQ(early.body, "Cache not ready\n");
  EXPECT_EQ(early.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(log.contains("Serving /graph request (cache empty)"));
  HttpReply later;
  // The last reply is kept, so the body and header checked below belong to the same answer that
  // had status 200.
  EXPECT_TRUE(waitUntil(
      [&] {
        later = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
        return later.status == 200;
      },
      5s));
  EXPECT_EQ(later.body, "{\"nodes\":[],\"edges\":[]}\n");
  EXPECT_EQ(later.header("content-type"), "application/json");
}

TEST(ServerTest, AResetLeavesTheLastSnapshotUntilTheNextRefresh) {
  LogCapture log;
  HarnessOptions options;
  // Long enough for the reset and the reads after it to fit between two refreshes; a short period
  // could replace the cache before the old body is compared.
  options.periods.refresh = 1500ms;
  RunningServer server(options);
  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  const auto get = [&] { return fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}}); };
  ASSERT_TRUE(waitUntil([&] { return get().status == 200; }, 5s));
  const auto before = get().body;
  ASSERT_NE(before.find("192.0.2.10"), std::string::npos);

  EXPECT_EQ(fetch(server.port(), HttpRequest{"POST", "/reset", {}, {}}).body, "Graph reset\n");
  // The graph itself is empty at once, although /graph still shows the old hosts.
  EXPECT_EQ(server.graph().nodeCount(), 0u);
  EXPECT_EQ(get().body, before) << "the cache is only replaced by a refresh";
  EXPECT_TRUE(waitUntil([&] { return get().body == "{\"nodes\":[],\"edges\":[]}\n"; }, 5s));
}

TEST(ServerTest, AnIdleGraphKeepsTheCachedSnapshotAndAPacketReplacesIt) {
  LogCapture log;
  HarnessOptions options;
  options.periods.refresh = 20ms;
  RunningServer server(options);
  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  server::Server& live = server.server();
  ASSERT_TRUE(waitUntil([&] { return live.cachedSnapshot() != nullptr; }, 5s));
  // A refresh may still have been copying when the packet landed: wait until
  // the cache shows it, then hold it over many periods.
  ASSERT_TRUE(waitUntil(
      [&] { return live.cachedSnapshot()->text().find("192.0.2.10") != std::string::npos; }, 5s));
  const auto idle = live.cachedSnapshot();
  EXPECT_FALSE(waitUntil([&] { return live.cachedSnapshot() != idle; }, 300ms))
      << "an idle graph is not encoded again over 15 refresh periods";

  addPacket(server.graph(), "192.0.2.10", "203.0.113.9");
  ASSERT_TRUE(waitUntil([&] { return live.cachedSnapshot() != idle; }, 5s));
  EXPECT_NE(live.cachedSnapshot()->text().find("203.0.113.9"), std::string::npos);
  const auto get = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
  EXPECT_EQ(get.body, live.cachedSnapshot()->text());
}

}  // namespace
}  // namespace hostloom::testing
