#include "server/http/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "names/host_address.hpp"
#include "packet_record.hpp"
#include "server/json/filter_messages.hpp"
#include "server_harness.hpp"

namespace hostloom::testing {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// One server, refreshed quickly, for the route tables.
class RoutesTest : public ::testing::Test {
 protected:
  // Static because it supplies the initialiser of `server_`, which runs while the fixture is still
  // being built.
  static HarnessOptions fastRefresh() {
    HarnessOptions options;
    options.periods.refresh = 50ms;
    options.periods.delta = 50ms;
    return options;
  }

  void SetUp() override {
    // Tests rely on /graph answering 200 from the start. If that never comes, the failed assertion
    // in SetUp keeps the test body from running.
    ASSERT_TRUE(waitUntil([&] { return get("/graph").status == 200; }));
  }

  HttpReply get(const std::string& target) {
    return fetch(server_.port(), HttpRequest{"GET", target, {}, {}});
  }

  // Note the order: `body` comes before `headers` here, but `HttpRequest` takes the headers first.
  HttpReply call(const std::string& method, const std::string& target, std::string body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    return fetch(server_.port(), HttpRequest{method, target, std::move(headers), std::move(body)});
  }

  // Declared before `server_` so that it exists before the server starts and is destroyed only
  // after the server is gone.
  LogCapture log_;
  RunningServer server_{fastRefresh()};
};

// One request without a body, and what must come back for it.
struct MethodCase {
  std::string method;
  std::string path;
  int status;
  std::string body;         // expected exactly, unless `bodyPrefix`
  std::string contentType;  // "" when none may be sent
  std::string allowMethods;
  std::string logLine;  // "" when nothing may be logged
  // For /graph, whose full text is not fixed here: the start and the closing newline are checked
  // instead.
  bool bodyPrefix = false;
};

TEST_F(RoutesTest, EachRouteAnswersItsMethodsWithStatusHeadersBodyAndLog) {
  const std::vector<MethodCase> cases{
      {"OPTIONS", "/interfaces", 200, "", "application/json; charset=utf-8", "GET, OPTIONS", ""},
      {"PUT", "/interfaces", 405, "Method not allowed\n", std::string(kPlainText), "GET, OPTIONS",
       ""},
      {"GET", "/interfaces", 200, "[\"Example Ethernet Adapter\",\"Example \\u0026 Wireless\"]\n",
       "application/json; charset=utf-8", "GET, OPTIONS", "Serving /interfaces request"},
      {"OPTIONS", "/graph", 200, "", "", "GET, OPTIONS", ""},
      {"POST", "/graph", 405, "Method not allowed\n", std::string(kPlainText), "GET, OPTIONS",
       "Invalid method for /graph: POST"},
      {"get", "/graph", 405, "Method not allowed\n", std::string(kPlainText), "GET, OPTIONS",
       "Invalid method for /graph: get"},
      {"GET", "/graph", 200, "{\"nodes\":[", "application/json", "GET, OPTIONS",
       "Serving /graph request (from cache)", true},
      {"GET", "/graph?t=1700000000000", 200, "{\"nodes\":[", "application/json", "GET, OPTIONS",
       "Serving /graph request (from cache)", true},
      {"OPTIONS", "/remove-stale", 200, "", "", "POST, OPTIONS", ""},
      {"GET", "/remove-stale", 405, "Method not allowed\n", std::string(kPlainText),
       "POST, OPTIONS", "Invalid method for /remove-stale: GET"},
      {"POST", "/remove-stale", 200, "Stale edges removed\n", std::string(kPlainText),
       "POST, OPTIONS", "Handling /remove-stale request"},
      {"OPTIONS", "/reset", 200, "", "", "POST, OPTIONS", ""},
      {"DELETE", "/reset", 405, "Method not allowed\n", std::string(kPlainText), "POST, OPTIONS",
       "Invalid method for /reset: DELETE"},
      {"POST", "/reset", 200, "Graph reset\n", std::string(kPlainText), "POST, OPTIONS",
       "Handling /reset request"},
      {"OPTIONS", "/set-interface", 200, "", "", "POST, OPTIONS", ""},
      {"GET", "/set-interface", 405, "Method not allowed\n", std::string(kPlainText),
       "POST, OPTIONS", "Invalid method for /set-interface: GET"},
      {"POST", "/set-interface", 400, "Invalid request body\n", std::string(kPlainText),
       "POST, OPTIONS", ""},
      {"OPTIONS", "/names", 200, "", "application/json; charset=utf-8", "GET, OPTIONS", ""},
      {"POST", "/names", 405, "Method not allowed\n", std::string(kPlainText), "GET, OPTIONS",
       "Invalid method for /names: POST"},
      {"GET", "/names", 200, "{}\n", "application/json; charset=utf-8", "GET, OPTIONS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto before = log_.lines().size();
    const auto reply = call(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.bodyPrefix) {
      EXPECT_TRUE(reply.body.starts_with(c.body)) << reply.body;
      EXPECT_TRUE(reply.body.ends_with("\n"));
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.header("content-type").value_or(""), c.contentType);
    EXPECT_EQ(reply.header("access-control-allow-methods"), c.allowMethods);
    EXPECT_EQ(reply.header("access-control-allow-headers"), "Content-Type");
    EXPECT_FALSE(reply.header("access-control-allow-origin"));
    if (c.status >= 400) {
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    }
    const auto logged = log_.lines();
    const std::vector<std::string> added(logged.begin() + static_cast<long>(before), logged.end());
    if (c.logLine.empty() && c.status != 400) {
      EXPECT_TRUE(added.empty()) << added.front();
    } else if (!c.logLine.empty()) {
      EXPECT_EQ(added, std::vector<std::string>{c.logLine});
    }
  }
}

TEST_F(RoutesTest, HeadOfAnActionRouteIsNotAllowed) {
  const auto reply = call("HEAD", "/graph");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, "");
  // The length of "Method not allowed\n", 18 characters and a newline: HEAD announces the body
  // that GET would get but does not send it.
  EXPECT_EQ(reply.header("content-length"), "19");
  EXPECT_TRUE(log_.contains("Invalid method for /graph: HEAD"));
}

struct OriginCase {
  std::string name;
  std::optional<std::string> origin;  // "{host}" stands for the server's own host:port
  bool allowed;
};

// Replaces the first placeholder, whose length is 6, and returns text without one unchanged. The
// tables need this because the server's port is known only at run time.
std::string expand(std::string text, const std::string& host) {
  if (const auto at = text.find("{host}"); at != std::string::npos) text.replace(at, 6, host);
  return text;
}

TEST_F(RoutesTest, OnlyThePagesOwnOriginIsEchoedAndAnyOtherOriginIsRefused) {
  const std::vector<OriginCase> cases{
      {"no origin", std::nullopt, true},
      {"same host and port", "http://{host}", true},
      {"same host, other case", "HTTP://{host}", true},
      {"other host", "http://evil.example", false},
      {"same host, other port", "http://127.0.0.1:1", false},
      {"opaque origin", "null", false},
  };
  // The same rule must hold on reading, acting and preflight routes alike, so each origin is tried
  // on each of these.
  const std::vector<std::pair<std::string, std::string>> routes{{"GET", "/interfaces"},
                                                                {"GET", "/graph"},
                                                                {"POST", "/remove-stale"},
                                                                {"POST", "/reset"},
                                                                {"OPTIONS", "/set-interface"}};
  for (const auto& c : cases) {
    for (const auto& [method, path] : routes) {
      SCOPED_TRACE(c.name + ": " + method + " " + path);
      std::vector<std::pair<std::string, std::string>> headers;
      std::optional<std::string> origin;
      if (c.origin) {
        origin = expand(*c.origin, server_.host());
        headers.emplace_back("Origin", *origin);
      }
      const auto before = log_.lines().size();
      const auto reply = call(method, path, {}, headers);
      if (c.allowed) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("access-control-allow-origin"), origin);
      } else {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "Forbidden\n");
        EXPECT_EQ(reply.header("content-type"), kPlainText);
        EXPECT_FALSE(reply.header("access-control-allow-origin"));
        EXPECT_EQ(log_.lines().size(), before) << "a refused request must not act";
      }
    }
  }
}

TEST_F(RoutesTest, CrossSiteResetLeavesTheGraphAlone) {
  // Two Origin headers are refused even when both name the server itself, so a matching first
  // value cannot cover for what follows it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"other site", {"http://evil.example"}},
      {"own origin, then another", {"http://{host}", "http://evil.example"}},
      {"own origin twice", {"http://{host}", "http://{host}"}},
  };
  // One packet between two addresses makes two nodes. Their count is the evidence below that no
  // reset ran.
  addPacket(server_.graph(), "192.0.2.10", "198.51.100.7");
  for (const auto& [name, origins] : cases) {
    SCOPED_TRACE(name);
    // Browsers send a text/plain POST to another site without a preflight, so the refusal has to
    // come from the handling of the POST itself.
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/plain"}};
    for (const auto& origin : origins)
      headers.emplace_back("Origin", expand(origin, server_.host()));
    const auto before = log_.lines().size();
    const auto reply = call("POST", "/reset", "", headers);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Forbidden\n");
    EXPECT_EQ(server_.graph().nodeCount(), 2u);
    EXPECT_EQ(log_.lines().size(), before) << "a refused request must not act";
  }
}

TEST_F(RoutesTest, OnlyLoopbackHostNamesAreServed) {
  const std::vector<std::pair<std::string, int>> cases{{"localhost", 200},
                                                       {"LOCALHOST:8080", 200},
                                                       {"127.0.0.1", 200},
                                                       {"127.1.2.3:9", 200},
                                                       {"[::1]:8080", 200},
                                                       {"[::1]", 200},
                                                       {"evil.example", 403},
                                                       {"evil.example:80", 403},
                                                       {"127.0.0.1.evil.example", 403},
                                                       {"128.0.0.1", 403},
                                                       {"[::2]:80", 403},
                                                       {"localhost.:80", 403},
                                                       {"", 403},
                                                       {"127.0.0.1:port", 403}};
  for (const auto& [host, status] : cases) {
    // An action route, the page and the WebSocket path, so that the host rule is seen to hold for
    // each kind.
    for (const auto* path : {"/graph", "/", "/ws"}) {
      SCOPED_TRACE(host + " " + path);
      const auto reply = call("GET", path, {}, {{"Host", host}});
      if (status == 403) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "Forbidden\n");
      } else {
        // In this table 200 means no more than "not refused": a plain GET of /ws is no upgrade and
        // need not succeed.
        EXPECT_NE(reply.status, 403);
      }
    }
  }
  HttpConnection connection(server_.port());
  const auto reply = connection.send(HttpRequest{"GET", "/graph", {}, {}, false, 10});
  EXPECT_EQ(reply.status, 403) << "a request without Host";
}

TEST_F(RoutesTest, StaticFilesAnswerThePageRedirectsAndNotFound) {
  struct Case {
    std::string method, path;
    int status;
    std::string body, contentType, location;
  };
  // The redirect to "./" is relative, so the client resolves it against the directory it asked
  // for: /web/index.html leads to /web/. A route matches its exact path, which is why /graph/ and
  // /interfaces/more fall through to the 404.
  const std::vector<Case> cases{
      {"GET", "/", 200, std::string(kTestPage), "text/html; charset=utf-8", ""},
      {"HEAD", "/", 200, "", "text/html; charset=utf-8", ""},
      {"GET", "/index.html", 301, "", "", "./"},
      {"GET", "/web/index.html", 301, "", "", "./"},
      {"GET", "/favicon.ico", 404, "404 page not found\n", std::string(kPlainText), ""},
      {"GET", "/graph/", 404, "404 page not found\n", std::string(kPlainText), ""},
      {"GET", "/interfaces/more", 404, "404 page not found\n", std::string(kPlainText), ""},
      {"HEAD", "/missing", 404, "", std::string(kPlainText), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto reply = call(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("content-type").value_or(""), c.contentType);
    EXPECT_EQ(reply.header("location").value_or(""), c.location);
    EXPECT_FALSE(reply.header("last-modified"));
  }
  const auto head = call("HEAD", "/");
  // HEAD sends no page but must still announce its full size.
  EXPECT_EQ(head.header("content-length"), std::to_string(kTestPage.size()));
}

// Only a server given the chart library serves it, at the path it was given.
TEST(ChartLibraryRouteTest, ServedAtItsPathOnlyWhenGiven) {
  constexpr std::string_view kPath = "/echarts-5.4.3.min.js";
  constexpr std::string_view kLibrary = "/* the library */\nwindow.echarts = {};\n";
  LogCapture log;
  HarnessOptions options;
  options.chartLibrary = server::WebFile{kPath, kLibrary};
  RunningServer withLibrary(options);
  RunningServer withoutLibrary;
  struct Case {
    RunningServer& server;
    std::string method, path;
    int status;
    std::string body, contentType;
  };
  const std::vector<Case> cases{
      {withLibrary, "GET", std::string(kPath), 200, std::string(kLibrary),
       "text/javascript; charset=utf-8"},
      {withLibrary, "HEAD", std::string(kPath), 200, "", "text/javascript; charset=utf-8"},
      {withLibrary, "GET", "/", 200, std::string(kTestPage), "text/html; charset=utf-8"},
      {withLibrary, "GET", std::string(kPath) + "/", 404, "404 page not found\n",
       std::string(kPlainText)},
      {withLibrary, "GET", "/echarts.min.js", 404, "404 page not found\n", std::string(kPlainText)},
      {withoutLibrary, "GET", std::string(kPath), 404, "404 page not found\n",
       std::string(kPlainText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto reply = fetch(c.server.port(), HttpRequest{c.method, c.path, {}, {}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("content-type").value_or(""), c.contentType);
    if (c.status == 200 && c.path == kPath) {
      EXPECT_EQ(reply.header("content-length"), std::to_string(kLibrary.size()));
    }
  }
}

TEST_F(RoutesTest, UncleanPathsAreRedirectedWithTheirQuery) {
  // The path is decoded, cleaned and escaped again: "/a%20b/../c%20d" becomes "/a b/../c d", then
  // "/c d", then "/c%20d". The query is carried over untouched.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"//graph", "/graph"},         {"/./graph?t=1", "/graph?t=1"},
      {"/a/../reset", "/reset"},     {"/graph/.", "/graph"},
      {"/x//y/", "/x/y/"},           {"/..", "/"},
      {"/a%20b/../c%20d", "/c%20d"},
  };
  for (const auto& [target, location] : cases) {
    SCOPED_TRACE(target);
    const auto before = log_.lines().size();
    // POST is used so that a handler which ran in spite of the redirect would show: "/a/../reset"
    // would log its reset.
    const auto reply = call("POST", target);
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.header("location"), location);
    EXPECT_EQ(log_.lines().size(), before) << "no handler runs";
  }
}

TEST_F(RoutesTest, AKeptAliveConnectionAnswersRequestsInTurn) {
  HttpConnection connection(server_.port());
  for (const auto* path : {"/graph", "/interfaces", "/", "/nothing", "/graph"}) {
    SCOPED_TRACE(path);
    const auto reply = connection.send(HttpRequest{"GET", path, {}, {}});
    EXPECT_NE(reply.status, 0);
    // Not even the 404 for /nothing may end the connection.
    EXPECT_FALSE(reply.closed);
  }
  // Both requests go out in one write, so the second is waiting while the first is answered. The
  // last argument is true for the HEAD requests, whose answers have a Content-Length but no body
  // to read.
  const auto pipelined = connection.sendRaw(
      "HEAD /graph HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /interfaces HTTP/1.1\r\nHost: localhost\r\n\r\n",
      true);
  EXPECT_EQ(pipelined.status, 405);
  // Sends nothing and just reads the answer to the second pipelined request.
  const auto second = connection.sendRaw("", false);
  EXPECT_EQ(second.status, 200);
  EXPECT_TRUE(second.body.starts_with("[\"Example"));
  // A complete upgrade request apart from its method. If the 405 carried a body, those bytes would
  // be taken for the start of the next answer, which the last request would show.
  const auto headUpgrade = connection.sendRaw(
      "HEAD /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      true);
  EXPECT_EQ(headUpgrade.status, 405);
  EXPECT_EQ(connection.send(HttpRequest{"GET", "/interfaces", {}, {}}).status, 200)
      << "no stray body before the next answer";
}

TEST_F(RoutesTest, OversizedRequestsAreRefusedAndTheConnectionClosed) {
  // 17 KiB in one header is over the limit for the head of a request, which has its own status,
  // 431; the 70 KiB body further down gets 413.
  std::string bigHeader(17 * 1024, 'a');
  auto reply = call("GET", "/graph", {}, {{"X-Filler", bigHeader}});
  EXPECT_EQ(reply.status, 431);
  EXPECT_TRUE(reply.closed);

  // The text is well-formed JSON with the right key, so its size alone keeps it from the capture
  // loop.
  const std::string bigBody = "{\"interface\":\"" + std::string(70 * 1024, 'x') + "\"}";
  reply = call("POST", "/set-interface", bigBody);
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(server_.captureLoop().taken().empty());
}

TEST_F(RoutesTest, MalformedRequestsAreAnsweredBadRequest) {
  // Each row breaks one thing: a target without a slash, an escape that is not hex, a header line
  // without a colon, and a length that is not a number.
  const std::vector<std::string> cases{
      "GET graph HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET /gr%zzaph HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET / HTTP/1.1\r\nHost localhost\r\n\r\n",
      "POST /reset HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n",
  };
  for (const auto& raw : cases) {
    SCOPED_TRACE(raw);
    // A new connection for each row, so that one bad request cannot disturb the next.
    HttpConnection connection(server_.port());
    const auto reply = connection.sendRaw(raw);
    EXPECT_EQ(reply.status, 400);
  }
  EXPECT_EQ(get("/graph").status, 200) << "the server is still serving";
}

struct SetInterfaceCase {
  std::string body;
  // Without a value, nothing may reach the capture loop. An empty string is different: it is a
  // real hand-over of an empty text.
  std::optional<std::string> handedOn;
  std::string logLine;
};

TEST_F(RoutesTest, SetInterfaceHandsTheDecodedTextToTheCaptureLoop) {
  // The key matches in any case, text after the object is ignored, and blanks inside the value are
  // kept. "null" and "{}" decode to an empty text, while an empty body or a number is an error.
  const std::vector<SetInterfaceCase> cases{
      {"{\"interface\":\"Example Wireless Adapter\"}", "Example Wireless Adapter",
       "Setting interface to: Example Wireless Adapter"},
      {"{\"INTERFACE\":\" spaced \"} trailing", " spaced ", "Setting interface to:  spaced "},
      {"null", "", "Setting interface to: "},
      {"{}", "", "Setting interface to: "},
      {"", std::nullopt, ""},
      {"{\"interface\":5}", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto takenBefore = server_.captureLoop().taken().size();
    const auto reply = call("POST", "/set-interface", c.body);
    const auto taken = server_.captureLoop().taken();
    if (c.handedOn) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "Interface set\n");
      // An ASSERT, because `taken.back()` on an empty vector would be undefined.
      ASSERT_EQ(taken.size(), takenBefore + 1);
      EXPECT_EQ(taken.back(), *c.handedOn);
      EXPECT_TRUE(log_.contains(c.logLine));
    } else {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, "Invalid request body\n");
      EXPECT_EQ(taken.size(), takenBefore);
      const auto lines = log_.lines();
      // Just the start is compared, as the reason after it depends on the body.
      EXPECT_TRUE(lines.back().starts_with("Failed to decode set-interface request: "))
          << lines.back();
    }
  }
}

// The route and body a page sends for `request`.
HttpRequest postOf(const CaptureRequest& request) {
  return std::visit(
      Overloaded{
          [](const InterfaceSwitch& r) {
            return HttpRequest{
                "POST", "/set-interface", {}, "{\"interface\":\"" + r.description + "\"}"};
          },
          [](const FilterChange& r) {
            return HttpRequest{"POST", "/set-filter", {}, "{\"filter\":\"" + r.expression + "\"}"};
          }},
      request);
}

struct OutcomeCase {
  std::string name;
  CaptureRequest request;
  CaptureOutcome outcome;
  int status;
  std::string body;
  std::string_view contentType = kPlainText;
};

TEST_F(RoutesTest, CaptureRequestsAreAnsweredWithTheirOutcome) {
  using Kind = CaptureOutcome::Kind;
  const std::vector<OutcomeCase> cases{
      {"switch done", InterfaceSwitch{"Example Ethernet Adapter"}, {}, 200, "Interface set\n"},
      {"switch refused",
       InterfaceSwitch{"eth9"},
       {Kind::Refused, "No such interface: eth9"},
       400,
       "No such interface: eth9\n"},
      {"switch failed",
       InterfaceSwitch{"Example & Wireless"},
       {Kind::Failed, "wlan0: That device is not up"},
       500,
       "wlan0: That device is not up\n"},
      {"filter done",
       FilterChange{"tcp port 80"},
       {},
       200,
       "{\"filter\":\"tcp port 80\"}\n",
       "application/json; charset=utf-8"},
      {"filter refused",
       FilterChange{"no such ( filter"},
       {Kind::Refused, "syntax error"},
       400,
       "syntax error\n"},
      {"filter failed",
       FilterChange{"udp"},
       {Kind::Failed, "Capture has ended"},
       500,
       "Capture has ended\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::visit([&](const auto& r) { server_.captureLoop().setOutcome(r, c.outcome); }, c.request);
    const auto reply = fetch(server_.port(), postOf(c.request));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("content-type"), c.contentType);
    EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, OPTIONS");
    if (c.status >= 400) {
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    }
  }
  // A refused switch names what the client asked for in the log; a refused
  // filter does not.
  EXPECT_TRUE(log_.contains("No such interface: eth9"));
  EXPECT_FALSE(log_.contains("syntax error"));
  EXPECT_EQ(server_.captureLoop().filterInForce(), "tcp port 80");
}

TEST_F(RoutesTest, CapturedInterfaceFollowsEachSwitchThatOpened) {
  using Kind = CaptureOutcome::Kind;
  const auto captured = [&] {
    const auto reply = get("/captured-interface");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    return reply.body;
  };
  EXPECT_EQ(captured(), "{\"interface\":null}\n");
  server_.captureLoop().setOutcome(InterfaceSwitch{"eth9"},
                                   {Kind::Refused, "No such interface: eth9"});
  server_.captureLoop().setOutcome(InterfaceSwitch{"Example & Wireless"}, {Kind::Failed, "not up"});
  const std::vector<std::pair<std::string, std::string>> steps{
      {"Example Ethernet Adapter", "{\"interface\":\"Example Ethernet Adapter\"}\n"},
      {"eth9", "{\"interface\":\"Example Ethernet Adapter\"}\n"},  // capture untouched
      {"Example & Wireless", "{\"interface\":null}\n"},            // capture waits
  };
  for (const auto& [name, body] : steps) {
    SCOPED_TRACE(name);
    (void)call("POST", "/set-interface", "{\"interface\":\"" + name + "\"}");
    EXPECT_EQ(captured(), body);
  }
}

TEST_F(RoutesTest, InterfacesAreListedAnewForEachRequest) {
  // The list changes between requests without a restart, so an answer kept from an earlier request
  // would show up as the old names.
  server_.setInterfaces(std::vector<std::string>{"eth0", "veth1"});
  EXPECT_EQ(get("/interfaces").body, "[\"eth0\",\"veth1\"]\n");
  server_.setInterfaces(std::vector<std::string>{"eth0"});
  EXPECT_EQ(get("/interfaces").body, "[\"eth0\"]\n");
  // From here on listing fails, and the reason must reach both the client and the log.
  server_.setInterfaces(failure("socket: Address family not supported by protocol"));
  const auto failed = get("/interfaces");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            "Failed to get network interfaces: socket: Address family not supported by protocol\n");
  EXPECT_TRUE(log_.contains(
      "Failed to get network interfaces: socket: Address family not supported by protocol"));
}

struct LateCase {
  CaptureRequest request;
  std::string body;
};

TEST(CaptureRequestLimitTest, AnOutcomeLaterThanTheLimitIsAnsweredStillUnderWay) {
  LogCapture log;
  HarnessOptions options;
  options.periods.selectionWait = 200ms;
  RunningServer server(options);
  const std::vector<LateCase> cases{
      {InterfaceSwitch{"eth1"}, "The interface is still opening\n"},
      {FilterChange{"tcp"}, "The capture filter is still being applied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.captureLoop().hold();
    const auto started = std::chrono::steady_clock::now();
    const auto reply = fetch(server.port(), postOf(c.request));
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s)
        << "bounded by the limit, not the loop";
    server.captureLoop().release();
    // The late outcome goes nowhere; the next request, taken after it, is
    // answered as usual.
    const auto next = fetch(server.port(), postOf(c.request));
    EXPECT_EQ(next.status, 200);
  }
  EXPECT_EQ(server.captureLoop().taken(), (std::vector<std::string>{"eth1", "eth1"}));
  EXPECT_EQ(server.captureLoop().filterInForce(), "tcp");
}

TEST_F(RoutesTest, SetInterfaceAnswersOnlyOnceTheCaptureLoopTookTheText) {
  auto& loop = server_.captureLoop();
  loop.hold();
  // Atomic because the posting thread writes it while this thread reads it before the join.
  std::atomic<int> status{0};
  std::thread poster(
      [&] { status = call("POST", "/set-interface", "{\"interface\":\"eth1\"}").status; });
  // Makes sure the request has reached the held loop; otherwise a status of 0 might just mean that
  // it had not been sent yet.
  ASSERT_TRUE(loop.waitForCallers(1));
  EXPECT_EQ(status.load(), 0) << "answered before the hand-off";
  // Other requests are not held up meanwhile.
  EXPECT_EQ(get("/interfaces").status, 200);
  // While one request is parked in the loop, a listing and an action must both be answered.
  EXPECT_EQ(call("POST", "/remove-stale").status, 200);
  loop.release();
  poster.join();
  // Read after the join, so the posting thread has stored its final status.
  EXPECT_EQ(status.load(), 200);
  EXPECT_EQ(loop.taken(), std::vector<std::string>{"eth1"});
}

// One change of the filter, its answer and the state it leaves behind.
struct FilterCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status;
  std::string answer;
  std::string inForce;  // what GET /filter answers afterwards
};

TEST_F(RoutesTest, SetFilterAnswersWithTheFilterInForceOrWhyItWasRefused) {
  server_.captureLoop().setOutcome(FilterChange{"no such ( filter"},
                                   {CaptureOutcome::Kind::Refused, "syntax error"});
  const std::vector<std::pair<std::string, std::string>> sameOrigin{
      {"Origin", "http://" + server_.host()}};
  const std::vector<FilterCase> cases{
      {"set",
       {},
       R"({"filter":"tcp port 80"})",
       200,
       "{\"filter\":\"tcp port 80\"}\n",
       "tcp port 80"},
      {"key in any case, from the page's origin", sameOrigin,
       R"({"FILTER":"host 10.0.0.5 and tcp"})", 200, "{\"filter\":\"host 10.0.0.5 and tcp\"}\n",
       "host 10.0.0.5 and tcp"},
      {"refused",
       {},
       R"({"filter":"no such ( filter"})",
       400,
       "syntax error\n",
       "host 10.0.0.5 and tcp"},
      {"not a text", {}, R"({"filter":5})", 400, "Invalid request body\n", "host 10.0.0.5 and tcp"},
      {"another site",
       {{"Origin", "http://example.com"}},
       R"({"filter":""})",
       403,
       "Forbidden\n",
       "host 10.0.0.5 and tcp"},
      {"quotes and brackets",
       {},
       R"({"filter":"ether host \"<&>\""})",
       200,
       "{\"filter\":\"ether host \\\"\\u003c\\u0026\\u003e\\\"\"}\n",
       "ether host \"<&>\""},
      {"removed", {}, R"({"filter":""})", 200, "{\"filter\":\"\"}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call("POST", "/set-filter", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_EQ(server_.captureLoop().filterInForce(), c.inForce);
    const auto inForce = get("/filter");
    EXPECT_EQ(inForce.status, 200);
    EXPECT_EQ(inForce.header("content-type"), "application/json; charset=utf-8");
    std::string expected;
    server::json::writeFilterInForce(expected, c.inForce);
    EXPECT_EQ(inForce.body, expected);
  }
  const auto wrongMethod = call("GET", "/set-filter");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.header("access-control-allow-methods"), "POST, OPTIONS");
  EXPECT_EQ(call("POST", "/filter").status, 405);
}

TEST(SetFilterWithoutCaptureSideTest, NoFilterIsInForceAndChangesAreRefused) {
  LogCapture log;
  HarnessOptions options;
  // Without a capture side, reading still works and reports an empty filter, but a change gets a
  // 500 instead of being quietly accepted.
  options.filters = false;
  RunningServer server(options);
  const auto inForce = fetch(server.port(), HttpRequest{"GET", "/filter", {}, {}});
  EXPECT_EQ(inForce.status, 200);
  EXPECT_EQ(inForce.body, "{\"filter\":\"\"}\n");
  const auto set =
      fetch(server.port(), HttpRequest{"POST", "/set-filter", {}, R"({"filter":"tcp"})"});
  EXPECT_EQ(set.status, 500);
  EXPECT_EQ(set.body, "No capture filter here\n");
}

TEST_F(RoutesTest, StatsAnswerTheCaptureCountersUncachedWithTheGraphsEvictions) {
  CaptureStats stats;
  stats.interface = "eth0 \"<main>\"";
  stats.framesRead = 1000;
  stats.recordsQueued = 990;
  stats.queueWaits = 4;
  stats.queueWaitMs = 12;
  stats.kernelDrops = 7;
  stats.interfaceDrops = 1;
  stats.ignored = {3, 2, 1, 1234, 5};
  stats.packetsPerSecond = 12345;
  stats.namesDropped = 6;
  server_.captureLoop().setStats(stats);
  const std::string expected =
      R"({"interface":"eth0 \"\u003cmain\u003e\"","framesRead":1000,"recordsQueued":990,)"
      R"("queueWaits":4,"queueWaitMs":12,"kernelDrops":7,"interfaceDrops":1,)"
      R"("ignored":{"noNetworkLayer":3,"noTransportLayer":2,"fragment":1,"icmpArp":1234,)"
      R"("decoderError":5},"packetsPerSecond":12345,"namesDropped":6,"evictedEdges":0})"
      "\n";
  const auto before = log_.lines().size();
  const auto reply = get("/stats");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, expected);
  EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, OPTIONS");
  EXPECT_EQ(log_.lines().size(), before) << "a page asks every second; nothing is logged";

  // Each answer is of its moment.
  stats.framesRead = 1001;
  server_.captureLoop().setStats(stats);
  EXPECT_NE(get("/stats").body.find("\"framesRead\":1001,"), std::string::npos);

  const std::vector<std::pair<std::string, int>> others{
      {"OPTIONS", 200}, {"POST", 405}, {"HEAD", 405}};
  for (const auto& [method, status] : others) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method, "/stats").status, status);
  }
  EXPECT_TRUE(log_.contains("Invalid method for /stats: POST"));
  const auto sameOrigin = call("GET", "/stats", {}, {{"Origin", "http://" + server_.host()}});
  EXPECT_EQ(sameOrigin.status, 200);
  EXPECT_EQ(sameOrigin.header("access-control-allow-origin"), "http://" + server_.host());
  const auto otherSite = call("GET", "/stats", {}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(otherSite.status, 403);
  EXPECT_EQ(otherSite.body, "Forbidden\n");
}

TEST_F(RoutesTest, MetricsShowTheStatsCountersAndTheGraphInPrometheusText) {
  CaptureStats stats;
  stats.framesRead = 1000;
  stats.queueWaits = 4;
  stats.queueWaitMs = 1500;
  stats.kernelDrops = 7;
  stats.interfaceDrops = 1;
  stats.ignored = {3, 2, 1, 1234, 5};
  stats.packetsPerSecond = 12345;
  server_.captureLoop().setStats(stats);
  const auto before = log_.lines().size();
  const auto reply = get("/metrics");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(log_.lines().size(), before) << "a scrape is not logged";
  for (const std::string line : {
           "# TYPE hostloom_frames_read_total counter\nhostloom_frames_read_total 1000\n",
           "\nhostloom_queue_waits_total 4\n",
           "\nhostloom_queue_wait_seconds_total 1.500\n",
           "# TYPE hostloom_drops_total counter\nhostloom_drops_total{where=\"kernel\"} 7\n"
           "hostloom_drops_total{where=\"interface\"} 1\n",
           "\nhostloom_frames_ignored_total{reason=\"no_network_layer\"} 3\n"
           "hostloom_frames_ignored_total{reason=\"no_transport_layer\"} 2\n"
           "hostloom_frames_ignored_total{reason=\"fragment\"} 1\n"
           "hostloom_frames_ignored_total{reason=\"icmp_arp\"} 1234\n"
           "hostloom_frames_ignored_total{reason=\"decoder_error\"} 5\n",
           "# TYPE hostloom_packets_per_second gauge\nhostloom_packets_per_second 12345\n",
           "\nhostloom_nodes 0\n",
           "\nhostloom_edges 0\n",
           "\nhostloom_evicted_edges_total 0\n",
           "\nhostloom_pages 0\n",
           "\nhostloom_connection_limit 512\n",
       }) {
    EXPECT_NE(reply.body.find(line), std::string::npos) << line << "\nin:\n" << reply.body;
  }
  // Each name has its HELP and TYPE once, however many series it has.
  EXPECT_EQ(reply.body.find("# TYPE hostloom_drops_total"),
            reply.body.rfind("# TYPE hostloom_drops_total"));
  // The scrape's own connection at least; earlier ones may still be closing.
  EXPECT_TRUE(std::regex_search(reply.body, std::regex("\nhostloom_connections [1-9][0-9]*\n")))
      << reply.body;

  EXPECT_EQ(call("POST", "/metrics").status, 405);
  EXPECT_EQ(call("GET", "/metrics", {}, {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(RoutesTest, QuitIsRefusedWhereNoOneSaidHowToQuit) {
  const auto reply = call("POST", "/quit");
  EXPECT_EQ(reply.status, 501);
  EXPECT_EQ(reply.body, "Quit is not available\n");
  EXPECT_EQ(get("/graph").status, 200) << "still serving";
}

TEST(StatsWithoutCaptureSideTest, NothingIsCaptured) {
  LogCapture log;
  HarnessOptions options;
  options.stats = false;
  RunningServer server(options);
  const auto reply = fetch(server.port(), HttpRequest{"GET", "/stats", {}, {}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.starts_with(R"({"interface":"","framesRead":0,)")) << reply.body;
}

TEST_F(RoutesTest, NamesAnswersTheWholeTableAndFollowsItsChanges) {
  const std::uint8_t mail[4] = {203, 0, 113, 7};
  names::HostAddress v6{6, {0x20, 0x01, 0x0d, 0xb8}};
  v6.bytes[15] = 1;
  server_.names().learn(names::ipv4Address(mail), "mail.example.org");
  server_.names().learn(v6, "a<b>&\"c\"");
  const auto first = get("/names");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "application/json; charset=utf-8");
  EXPECT_FALSE(first.header("cache-control"));
  // Most recently seen first; names escaped as every message escapes them.
  EXPECT_EQ(first.body,
            R"({"2001:db8::1":"a\u003cb\u003e\u0026\"c\"","203.0.113.7":"mail.example.org"})"
            "\n");
  // A rename shows once the period that carries it has passed.
  server_.names().learn(names::ipv4Address(mail), "smtp.example.org");
  EXPECT_TRUE(waitUntil([&] {
    return get("/names").body.find("\"203.0.113.7\":\"smtp.example.org\"") != std::string::npos;
  }));
  const auto sameOrigin = call("GET", "/names", {}, {{"Origin", "http://" + server_.host()}});
  EXPECT_EQ(sameOrigin.header("access-control-allow-origin"), "http://" + server_.host());
  EXPECT_EQ(call("GET", "/names", {}, {{"Origin", "http://example.com"}}).status, 403);
}

}  // namespace
}  // namespace hostloom::testing

namespace hostloom::testing {
namespace {

// Asked for, /graph adds bytes and conversations; asked for nothing it is
// the cached plain snapshot, whatever other parameters the query holds.
TEST_F(RoutesTest, GraphWithAdditionsAddsThemAndThePlainGraphStaysAsItWas) {
  const auto send = [&](const PacketInfo& info) { server_.graph().ProcessPacketBatch({&info, 1}); };
  send(PacketRecord("192.0.2.10", "198.51.100.7", "TCP", 443).srcPort(40000).bytes(60));
  send(PacketRecord("198.51.100.7", "192.0.2.10", "TCP", 40000).srcPort(443).bytes(1500));
  const std::string plain =
      R"({"nodes":[{"id":"node-1-192.0.2.10","name":"192.0.2.10","mac":""},{"id":"node-2-198.51.100.7","name":"198.51.100.7","mac":""}],)";
  ASSERT_TRUE(waitUntil([&] { return get("/graph").body.starts_with(plain); }));
  EXPECT_EQ(get("/graph?v=2").body, get("/graph").body);
  EXPECT_EQ(get("/graph").body.find("bytes"), std::string::npos);

  for (const std::string query : {"with=bytes,conversations", "with=conversations%2Cbytes",
                                  "x=1&with=bytes&with=conversations"}) {
    SCOPED_TRACE(query);
    const HttpReply reply = get("/graph?" + query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_NE(reply.body.find(R"("mac":"","bytes":1560})"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("dstPort":443,"count":1,"bytes":60})"), std::string::npos);
    EXPECT_NE(
        reply.body.find(
            R"("conversations":[{"id":"node-1-192.0.2.10-\u003enode-2-198.51.100.7:TCP:443","client":"node-1-192.0.2.10","server":"node-2-198.51.100.7","protocol":"TCP","port":443,"packetsToServer":1,"bytesToServer":60,"packetsToClient":1,"bytesToClient":1500,"edges":2}]})"),
        std::string::npos)
        << reply.body;
  }
  EXPECT_TRUE(log_.contains("Serving /graph request (with additions)"));
  const HttpReply unknown = get("/graph?with=bytes,colour");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Unknown addition in with=\n");
}

}  // namespace
}  // namespace hostloom::testing
