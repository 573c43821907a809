#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "address_values.hpp"
#include "names/host_address.hpp"
#include "server/websocket/hub.hpp"
#include "server/websocket/websocket_session.hpp"
#include "server_harness.hpp"
#include "stalled_reader.hpp"

namespace hostloom::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A page's end of the WebSocket, with a deadline on every step.
class PageSocket {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> headers;
    int receiveBuffer = 0;  // bytes; 0 keeps the system's default
  };

  explicit PageSocket(unsigned short port) : PageSocket(port, Options{}) {}
  PageSocket(unsigned short port, Options options) : ws_(context_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    // The socket is opened by hand so that this can be set before connecting; the window scale is
    // agreed during the TCP handshake.
    if (options.receiveBuffer > 0) {
      socket.set_option(net::socket_base::receive_buffer_size(options.receiveBuffer));
    }
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The decorator edits the handshake request just before it is sent. It owns a copy of the
    // headers, because the stream keeps it after `options` is gone.
    ws_.set_option(websocket::stream_base::decorator(
        [headers = options.headers](websocket::request_type& request) {
          for (const auto& [name, value] : headers) request.set(name, value);
        }));
    // The stream calls this only while a read is in progress, so a pong that has arrived stays
    // unseen until the test reads.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
    });
    const auto host = "127.0.0.1:" + std::to_string(port);
    run([&](auto done) { ws_.async_handshake(handshakeReply_, host, "/ws", done); });
  }

  // `error_` belongs to the latest step alone, as each run clears it first.
  bool open() const { return !error_ && ws_.is_open(); }
  int handshakeStatus() const { return static_cast<int>(handshakeReply_.result_int()); }
  beast::error_code error() const { return error_; }
  const websocket::close_reason& closeReason() const { return ws_.reason(); }
  const std::vector<std::string>& pongs() const { return pongs_; }

  // Returns one whole message, or nothing on a close, an error or a timeout; `error()` tells
  // which. After a timeout the socket has been dropped, so the page cannot be used again.
  std::optional<std::string> read(std::chrono::milliseconds limit = 10s) {
    beast::flat_buffer buffer;
    run([&](auto done) { ws_.async_read(buffer, done); }, limit);
    if (error_) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Up to `limit` bytes of the current message; none when reading failed.
  std::optional<std::size_t> readSome(std::size_t limit) {
    std::size_t got = 0;
    run([&](auto done) {
      // One call takes at most the size of `chunk_`, 1 MiB, and may give less than asked. `done`
      // is captured by copy because the starting lambda's parameter is gone when the handler runs,
      // while `got` outlives the run.
      ws_.async_read_some(net::buffer(chunk_.data(), std::min(limit, chunk_.size())),
                          [&, done](beast::error_code ec, std::size_t bytes) mutable {
                            got = bytes;
                            done(ec, bytes);
                          });
    });
    if (error_) return std::nullopt;
    return got;
  }
  bool messageDone() const { return ws_.is_message_done(); }

  void write(const std::string& text) {
    run([&](auto done) { ws_.async_write(net::buffer(text), done); });
  }
  void ping(const std::string& payload) {
    run([&](auto done) { ws_.async_ping(websocket::ping_data(payload.c_str()), done); });
  }
  void close(websocket::close_reason reason) {
    run([&](auto done) { ws_.async_close(reason, done); });
  }
  // Sends a close frame (status 1000) and nothing after it: the socket stays
  // open, with no reply read.
  void sendCloseFrameOnly() {
    // FIN and close opcode; masked (zero key), two payload bytes: 1000.
    constexpr unsigned char kFrame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};
    // Writing to the TCP socket directly goes round the stream, whose own close would also wait
    // for the peer's reply.
    net::write(ws_.next_layer(), net::buffer(kFrame));
  }
  // Ends the byte stream without a close message.
  void drop() {
    // The peer may have closed first, so errors from either call do not matter here.
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

 private:
  template <typename Start>
  void run(Start start, std::chrono::milliseconds limit = 10s) {
    bool finished = false;
    error_ = {};
    start([&](beast::error_code ec, auto&&...) {
      error_ = ec;
      finished = true;
    });
    // A context that has run out of work counts as stopped, and without a restart the next run
    // would return at once.
    context_.restart();
    context_.run_for(limit);
    if (!finished) {
      // Closing the socket makes the pending operation complete with an error, so the second run
      // can finish without a limit. The handler then stores that error, which is why the timeout
      // is assigned last.
      drop();  // let the pending operation end, then report the deadline
      context_.restart();
      context_.run();
      error_ = net::error::timed_out;
    }
  }

  // Must stay declared before `ws_`, which is built on it and must be destroyed first.
  net::io_context context_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type handshakeReply_;
  std::vector<char> chunk_ = std::vector<char>(1 << 20);
  beast::error_code error_;
  std::vector<std::string> pongs_;
};

// Messages are told apart by their first key alone, so both helpers depend on the order in which
// the server writes its fields.
bool isSnapshot(const std::string& message) {
  return message.starts_with("{\"nodes\":");
}
bool isDelta(const std::string& message) {
  return message.starts_with("{\"addNodes\":");
}

// Sets the two periods that matter to these tests and leaves the other options at their defaults.
HarnessOptions quickPeriods(std::chrono::milliseconds refresh, std::chrono::milliseconds delta) {
  HarnessOptions options;
  options.periods.refresh = refresh;
  options.periods.delta = delta;
  return options;
}

// The empty graph's snapshot is made before serving and no refresh follows
// for the test's length: a joining page gets that small snapshot, then every
// delta.
HarnessOptions snapshotAtStartOnly(std::chrono::milliseconds delta) {
  HarnessOptions options = quickPeriods(1h, delta);
  options.periods.refreshAtStart = true;
  return options;
}

std::string connectedLine(int n) {
  return "New client connected. Total clients: " + std::to_string(n);
}
std::string disconnectedLine(int n) {
  return "Client disconnected. Total clients: " + std::to_string(n);
}

TEST(WebSocketTest, APageGetsTheCachedSnapshotThenTheDeltas) {
  LogCapture log;
  RunningServer server(quickPeriods(50ms, 20ms));
  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  // Waits until the cached snapshot holds the packet; a page joining sooner would get no snapshot,
  // or one without these addresses.
  ASSERT_TRUE(waitUntil([&] {
    const auto reply = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
    return reply.status == 200 && reply.body.find("192.0.2.10") != std::string::npos;
  }));
  PageSocket page(server.port());
  ASSERT_TRUE(page.open());
  const auto first = page.read();
  ASSERT_TRUE(first);
  EXPECT_TRUE(isSnapshot(*first)) << *first;
  EXPECT_NE(first->find("198.51.100.7"), std::string::npos);
  EXPECT_TRUE(first->ends_with("\n"));

  // A new destination changes the graph after the snapshot was taken, so it has to arrive as a
  // delta.
  addPacket(server.graph(), "192.0.2.10", "198.51.100.20");
  const auto next = page.read();
  ASSERT_TRUE(next);
  EXPECT_TRUE(isDelta(*next)) << *next;
  EXPECT_NE(next->find("198.51.100.20"), std::string::npos);
}

TEST(WebSocketTest, APageConnectingBeforeTheFirstRefreshGetsTheSnapshotOnceMadeThenTheDeltas) {
  LogCapture log;
  RunningServer server(quickPeriods(400ms, 20ms));  // the first refresh is 400 ms away
  PageSocket page(server.port());
  ASSERT_TRUE(page.open());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  ASSERT_EQ(server.server().cachedSnapshot(), nullptr) << "joined too late to test the wait";
  // Its deltas would name hosts the page never learnt, so none reaches it.
  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  const auto first = page.read();
  ASSERT_TRUE(first);
  ASSERT_TRUE(isSnapshot(*first)) << *first;
  EXPECT_NE(first->find("198.51.100.7"), std::string::npos) << *first;

  addPacket(server.graph(), "192.0.2.10", "198.51.100.20");
  const auto next = page.read();
  ASSERT_TRUE(next);
  EXPECT_TRUE(isDelta(*next)) << *next;
  EXPECT_NE(next->find("198.51.100.20"), std::string::npos);
}

TEST(WebSocketTest, AServerWhoseGraphIsWholeAtStartHasItsSnapshotBeforeServing) {
  HarnessOptions options = quickPeriods(10s, 20ms);
  options.periods.refreshAtStart = true;
  RunningServer server(options);
  const auto reply = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
  EXPECT_EQ(reply.status, 200);
  PageSocket page(server.port());
  const auto first = page.read();
  ASSERT_TRUE(first);
  EXPECT_TRUE(isSnapshot(*first)) << *first;
}

TEST(WebSocketTest, TwoPagesBothReceiveEachDeltaAndTheLogCountsThem) {
  LogCapture log;
  RunningServer server(snapshotAtStartOnly(20ms));
  PageSocket first(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  PageSocket second(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(2)));
  EXPECT_LT(log.indexOf(connectedLine(1)), log.indexOf(connectedLine(2)));
  for (auto* page : {&first, &second}) {
    const auto snapshot = page->read();
    ASSERT_TRUE(snapshot && isSnapshot(*snapshot));
  }

  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  const auto a = first.read();
  const auto b = second.read();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(isDelta(*a));
  EXPECT_EQ(*a, *b);
}

TEST(WebSocketTest, ChangesMadeWhileNoPageIsConnectedComeInTheSnapshotAndNoLaterDelta) {
  LogCapture log;
  RunningServer server(quickPeriods(50ms, 20ms));
  addPacket(server.graph(), "192.0.2.10", "198.51.100.7");
  // Several delta periods pass with no page before the snapshot shows it.
  ASSERT_TRUE(waitUntil([&] {
    const auto reply = fetch(server.port(), HttpRequest{"GET", "/graph", {}, {}});
    return reply.status == 200 && reply.body.find("198.51.100.7") != std::string::npos;
  }));
  PageSocket page(server.port());
  ASSERT_TRUE(page.open());
  const auto first = page.read();
  ASSERT_TRUE(first);
  ASSERT_TRUE(isSnapshot(*first)) << *first;
  EXPECT_NE(first->find("198.51.100.7"), std::string::npos);

  addPacket(server.graph(), "192.0.2.10", "198.51.100.20");
  const auto next = page.read();
  ASSERT_TRUE(next);
  EXPECT_TRUE(isDelta(*next)) << *next;
  EXPECT_NE(next->find("198.51.100.20"), std::string::npos);
  EXPECT_EQ(next->find("198.51.100.7"), std::string::npos) << *next;
}

TEST(WebSocketTest, AnIdleGraphSendsNothing) {
  LogCapture log;
  RunningServer server(quickPeriods(10s, 10ms));
  PageSocket page(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  // The 300 ms span thirty delta periods of 10 ms. The error is checked too, because a closed
  // connection would also give no message.
  EXPECT_FALSE(page.read(300ms));
  EXPECT_EQ(page.error(), net::error::timed_out);
}

struct CloseCase {
  std::string name;
  std::optional<websocket::close_reason> reason;  // none: the byte stream just ends
  std::string errorLine;                          // "" when none may be logged
};

TEST(WebSocketTest, APageClosingIsLoggedByItsCloseCodeAndAnsweredInKind) {
  const std::vector<CloseCase> cases{
      {"normal", websocket::close_reason(websocket::close_code::normal),
       "error: websocket: close 1000 (normal)"},
      {"going away", websocket::close_reason(websocket::close_code::going_away), ""},
      {"no status", websocket::close_reason(), "error: websocket: close 1005 (no status)"},
      {"reason text", websocket::close_reason(websocket::close_code{1011}, "oops"),
       "error: websocket: close 1011 (internal server error): oops"},
      {"unnamed code", websocket::close_reason(websocket::close_code{4000}, "bye"),
       "error: websocket: close 4000: bye"},
      {"stream ended", std::nullopt, ""},
  };
  LogCapture log;
  RunningServer server(quickPeriods(10s, 20ms));
  ASSERT_TRUE(log.waitFor("Serving embedded web content via FileServer"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = log.lines().size();
    PageSocket page(server.port());
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() == before + 1; }));
    if (c.reason) {
      page.close(*c.reason);
      // The close frame sent back carries the page's own status code, and
      // none when the page's had none.
      EXPECT_EQ(page.closeReason().code, c.reason->code);
    } else {
      page.drop();
    }
    ASSERT_TRUE(waitUntil([&] { return log.lines().back() == disconnectedLine(0); }));
    const auto lines = log.lines();
    std::vector<std::string> expected{connectedLine(1)};
    if (!c.errorLine.empty()) expected.push_back(c.errorLine);
    expected.push_back(disconnectedLine(0));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              expected);
  }
}

TEST(WebSocketTest, APageLeavesWhenItsCloseFrameArrivesThoughItsSocketStaysOpen) {
  LogCapture log;
  RunningServer server(quickPeriods(10s, 20ms));
  PageSocket page(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  // Counted after the page joined, so the slice below holds only what its leaving logs.
  const auto before = log.lines().size();
  page.sendCloseFrameOnly();
  // The short limit matters: the client never closes its socket, so the server has to act on the
  // frame itself.
  ASSERT_TRUE(waitUntil([&] { return log.contains(disconnectedLine(0)); }, 1s));
  const auto lines = log.lines();
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
      (std::vector<std::string>{"error: websocket: close 1000 (normal)", disconnectedLine(0)}));
}

TEST(WebSocketTest, PingsAreAnsweredAndPageMessagesIgnored) {
  LogCapture log;
  RunningServer server(snapshotAtStartOnly(20ms));
  PageSocket page(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  const auto snapshot = page.read();
  ASSERT_TRUE(snapshot && isSnapshot(*snapshot));
  page.write("hello from the page");
  page.ping("are you there");
  // The pong can come behind a delta: read deltas until it has come.
  for (std::uint16_t port = 1; port < 100 && page.pongs().empty(); ++port) {
    addPacket(server.graph(), "192.0.2.10", "198.51.100.7", port);
    const auto delta = page.read();
    ASSERT_TRUE(delta);
    EXPECT_TRUE(isDelta(*delta));
  }
  EXPECT_EQ(page.pongs(), std::vector<std::string>{"are you there"});
}

TEST(WebSocketTest, AnOversizedPageMessageClosesTheConnectionWith1009) {
  LogCapture log;
  RunningServer server(quickPeriods(10s, 20ms));
  PageSocket page(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  // One byte over the limit is the smallest message to be refused. The write itself may succeed,
  // so the refusal shows up in the read that follows.
  page.write(std::string(server::websocket::kIncomingMessageLimit + 1, 'x'));
  EXPECT_FALSE(page.read());
  EXPECT_EQ(page.error(), websocket::error::closed);
  EXPECT_EQ(page.closeReason().code, websocket::close_code::too_big);
  EXPECT_TRUE(log.waitFor(disconnectedLine(0)));
}

// What the reading page received while the other one stood still: each
// message's hash, in order, and the bytes of them all.
struct ReadTrace {
  // Keeping hashes instead of the messages keeps a long trace of large deltas small in memory.
  std::vector<std::size_t> hashes;
  std::size_t bytes = 0;
  std::size_t averageSize() const { return hashes.empty() ? 0 : bytes / hashes.size(); }
};

// Reads until `enough` holds or the page stops getting messages.
template <typename Enough>
ReadTrace readUntil(PageSocket& page, Enough enough) {
  // `enough` is asked before the first read, so it has to cope with an empty trace. A failed read
  // ends the loop early, and callers therefore test `enough` again on the result.
  ReadTrace trace;
  while (!enough(trace)) {
    const auto message = page.read();
    if (!message) break;
    trace.bytes += message->size();
    trace.hashes.push_back(std::hash<std::string>{}(*message));
  }
  return trace;
}

// A dropped page still gets, in order, a prefix of what the reading page got,
// then an empty close. Returns how many messages it got.
std::size_t expectPrefixThenClose(PageSocket& dropped, const ReadTrace& trace) {
  std::size_t taken = 0;
  // Position 0 is the same message for both pages only if they joined before the first packet, and
  // the reading page must already have read further than the dropped one. The count is checked
  // before the hash is looked up, so a longer sequence fails the test instead of indexing past the
  // end.
  while (const auto message = dropped.read()) {
    if (taken >= trace.hashes.size()) {
      ADD_FAILURE() << "more messages than the reading page got";
      break;
    }
    EXPECT_EQ(std::hash<std::string>{}(*message), trace.hashes[taken]) << "message " << taken;
    ++taken;
  }
  EXPECT_EQ(dropped.error(), websocket::error::closed);
  EXPECT_EQ(dropped.closeReason().code, websocket::close_code::none) << "an empty close payload";
  return taken;
}

TEST(WebSocketTest, APageThatStopsReadingIsDroppedAfterItsQueueFillsAndStillGetsItsMessages) {
  LogCapture log;
  auto options = snapshotAtStartOnly(5ms);
  // Only the queue's message count may drop the page here: the test stops
  // reading it for as long as the other page needs, and its backlog may
  // pass the byte floor of a small graph.
  options.connections.deadlines.writeStall = 1h;
  options.connections.writes.pageBacklogFloor = std::size_t{1} << 30;
  RunningServer server(options);
  PageSocket slow(server.port(), PageSocket::Options{{}, 4096});
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  PageSocket reader(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(2)));

  // Large deltas: many conversations changing between two drains. A delta
  // holds each of them once, so its size stays near 200 entries however
  // many batches land between two drains.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    std::vector<PacketInfo> batch(200);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i].SrcIP = testing::ip("192.0.2.10");
      batch[i].DstIP = testing::ip("198.51.100.7");
      batch[i].Protocol = TransportProtocol::TCP;
      batch[i].DstPort = static_cast<std::uint16_t>(1000 + i);
    }
    while (feeding) {
      server.graph().ProcessPacketBatch(batch);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto enough = [](const ReadTrace& trace) {
    // Past the queue and everything the two sockets can buffer.
    const std::size_t average = std::max<std::size_t>(1, trace.averageSize());
    return trace.hashes.size() >
           server::websocket::kSendQueueCapacity + 2 * maxSendBuffer() / average + 20;
  };
  const ReadTrace received = readUntil(reader, enough);
  feeding = false;
  feeder.join();
  ASSERT_TRUE(enough(received)) << "the reading page stopped getting deltas";

  const std::size_t taken = expectPrefixThenClose(slow, received);
  EXPECT_GE(taken, server::websocket::kSendQueueCapacity);
  EXPECT_LT(taken, received.hashes.size());

  // The drop is silent, and the reading page is still served.
  addPacket(server.graph(), "192.0.2.99", "198.51.100.99");
  EXPECT_TRUE(waitUntil([&] {
    const auto message = reader.read();
    return message && message->find("192.0.2.99") != std::string::npos;
  }));
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("Client disconnected")) << line;
    EXPECT_FALSE(line.starts_with("error:")) << line;
  }
}

// A cached snapshot too large for the two sockets' buffers: a page that
// stops reading leaves its first write unfinished.
server::Snapshot growSnapshotPastSocketBuffers(RunningServer& server) {
  server::Snapshot snapshot;
  for (std::size_t added = 0; !snapshot || snapshot->size() < 2 * maxSendBuffer() + (1 << 20);
       added += 20'000) {
    addConversations(server.graph(), added, 20'000);
    snapshot = nextSnapshot(server.server(), snapshot);
    if (!snapshot) return nullptr;
  }
  return snapshot;
}

TEST(WebSocketTest, APageWhoseWriteStallsIsDroppedWithinTheStallLimitAndItsConnectionReset) {
  LogCapture log;
  // Deltas are an hour away, so the snapshot is the one write that can stall.
  auto options = quickPeriods(50ms, 1h);
  options.connections.deadlines.writeStall = 500ms;
  RunningServer server(options);
  ASSERT_TRUE(growSnapshotPastSocketBuffers(server));

  StalledReader stalled(server.port());
  // Taken before the request is sent, so the stall can only begin later and the lower bound of 500
  // ms below holds even on a slow machine.
  const auto start = std::chrono::steady_clock::now();
  stalled.send(webSocketRequest(server.port()));
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  // Generous: a loaded machine may run the watch late, never early.
  ASSERT_TRUE(waitUntil([&] { return stalled.endedByServer(); }, 500ms + 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

  // It left the hub, quietly, as a page with a full queue does.
  PageSocket next(server.port());
  ASSERT_TRUE(next.open());
  // The new page is counted as client 1 again, which can only happen if the stalled one has
  // already been removed; otherwise the line would say 2.
  EXPECT_TRUE(waitUntil([&] { return log.count(connectedLine(1)) == 2; }));
  EXPECT_FALSE(log.contains(connectedLine(2)));
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("Client disconnected")) << line;
  }
  EXPECT_TRUE(waitUntil([&] { return server.server().heldSnapshotBytes() == 0; }))
      << "the snapshot's lease went with the page";
}

TEST(WebSocketTest, ASlowButMovingPageKeepsItsConnection) {
  LogCapture log;
  auto options = quickPeriods(50ms, 50ms);
  options.connections.deadlines.writeStall = 1s;
  RunningServer server(options);
  const auto snapshot = growSnapshotPastSocketBuffers(server);
  ASSERT_TRUE(snapshot);

  PageSocket page(server.port(), PageSocket::Options{{}, 4096});
  ASSERT_TRUE(page.open());
  // Pauses shorter than the stall limit, a whole read several times longer.
  const auto start = std::chrono::steady_clock::now();
  // Counts the payload over all rounds, to be compared with the snapshot's size once the message
  // is complete.
  std::size_t taken = 0;
  bool done = false;
  while (!done) {
    // A quarter megabyte, as fast as the small receive buffer lets it in.
    for (std::size_t step = 0; step < 256 * 1024 && !done;) {
      // Asks only for the rest of this round's share, since a read may return far less than
      // requested.
      const auto got = page.readSome(256 * 1024 - step);
      ASSERT_TRUE(got) << "cut after " << taken << " bytes: " << page.error().message();
      step += *got;
      taken += *got;
      done = page.messageDone();
    }
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_EQ(taken, snapshot->size());
  // Shows that the limit applies to a lack of progress and not to the whole write. A 9 MiB
  // snapshot read 256 KiB at a time takes 36 rounds, whose 150 ms pauses alone add up to 5.4 s,
  // well past the 2 s required here.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2 * options.connections.deadlines.writeStall);

  addPacket(server.graph(), "192.0.2.99", "198.51.100.99");
  // Other deltas may be ahead of this one, so reading goes on until the address appears.
  EXPECT_TRUE(waitUntil([&] {
    const auto message = page.read();
    return message && message->find("192.0.2.99") != std::string::npos;
  }));
}

TEST(WebSocketTest, APageWhoseBacklogPassesItsByteBudgetIsDroppedBeforeItsQueueFills) {
  LogCapture log;
  auto options = snapshotAtStartOnly(10ms);  // the empty graph's: the floor is the budget
  options.connections.deadlines.writeStall = 1h;
  options.connections.writes.pageBacklogFloor = std::size_t{1} << 20;
  RunningServer server(options);
  PageSocket slow(server.port(), PageSocket::Options{{}, 4096});
  ASSERT_TRUE(log.waitFor(connectedLine(1)));
  PageSocket reader(server.port());
  ASSERT_TRUE(log.waitFor(connectedLine(2)));

  // Deltas of a few hundred kilobytes: the same 2000 conversations again
  // and again, each packet one journal entry.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      addConversations(server.graph(), 0, 2000);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto enough = [](const ReadTrace& trace) {
    // Past what the two sockets can buffer and the budget, by some margin.
    const std::size_t average = trace.averageSize();
    return average > 0 && trace.hashes.size() > (2 * maxSendBuffer() + (1 << 20)) / average + 20;
  };
  const ReadTrace received = readUntil(reader, enough);
  feeding = false;
  feeder.join();
  ASSERT_TRUE(enough(received)) << "the reading page stopped getting deltas";
  ASSERT_GE(received.averageSize(), 100u * 1024) << "deltas too small to pass the budget";

  const std::size_t taken = expectPrefixThenClose(slow, received);
  EXPECT_LT(taken, server::websocket::kSendQueueCapacity) << "dropped by its bytes, not its count";
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("Client disconnected")) << line;
  }
}

constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

struct UpgradeCase {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // "{host}": the server's
  int status;
  std::string reason;  // logged after "Failed to upgrade to websocket: "
};

std::vector<std::pair<std::string, std::string>> handshakeHeaders() {
  return {{"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", std::string(kSampleKey)}};
}

// Works on its own copy, so one base list serves many cases. It removes each header spelled
// exactly like `name`, then appends the new value at the end; without a value the header is simply
// left out.
std::vector<std::pair<std::string, std::string>> with(
    std::vector<std::pair<std::string, std::string>> headers, const std::string& name,
    std::optional<std::string> value) {
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  if (value) headers.emplace_back(name, *value);
  return headers;
}

TEST(WebSocketTest, UpgradeFailuresAreAnsweredAndLoggedInOrder) {
  const std::string notWebSocket = "websocket: the client is not using the websocket protocol: ";
  const auto base = handshakeHeaders();
  // The row with a foreign origin and no upgrade headers breaks two rules, and its 403 shows that
  // the origin is judged first. The row with another port on the same host shows that the port is
  // part of that comparison.
  const std::vector<UpgradeCase> cases{
      {"plain GET",
       "GET",
       {},
       400,
       notWebSocket + "'upgrade' token not found in 'Connection' header"},
      {"no Upgrade header", "GET", with(base, "Upgrade", std::nullopt), 400,
       notWebSocket + "'websocket' token not found in 'Upgrade' header"},
      {"POST", "POST", base, 405, notWebSocket + "request method is not GET"},
      {"version 8", "GET", with(base, "Sec-WebSocket-Version", "8"), 400,
       "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"},
      {"other origin", "GET", with(base, "Origin", "http://evil.example"), 403,
       "websocket: request origin not allowed"},
      {"same host, other port", "GET", with(base, "Origin", "http://127.0.0.1:1"), 403,
       "websocket: request origin not allowed"},
      {"other origin, no upgrade",
       "GET",
       {{"Origin", "http://evil.example"}},
       403,
       "websocket: request origin not allowed"},
      {"short key", "GET", with(base, "Sec-WebSocket-Key", "c2hvcnQ="), 400,
       "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
       "value of 16-byte in length"},
      {"key not base64", "GET", with(base, "Sec-WebSocket-Key", "!!!!!!!!!!!!!!!!!!!!!!=="), 400,
       "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
       "value of 16-byte in length"},
  };
  LogCapture log;
  RunningServer server(quickPeriods(10s, 1s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = fetch(server.port(), HttpRequest{c.method, "/ws", c.headers, {}});
    EXPECT_EQ(reply.status, c.status);
    // The supported version is named in every refusal, not just in those about the version.
    EXPECT_EQ(reply.header("sec-websocket-version"), "13");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    const std::map<int, std::string> phrases{
        {400, "Bad Request"}, {403, "Forbidden"}, {405, "Method Not Allowed"}};
    EXPECT_EQ(reply.body, phrases.at(c.status) + "\n");
    // Read without waiting, so this relies on the server logging the failure before the client has
    // its reply.
    EXPECT_EQ(log.lines().back(), "Failed to upgrade to websocket: " + c.reason);
  }
  EXPECT_FALSE(log.contains(connectedLine(1)));
}

TEST(WebSocketTest, TheHandshakeAgreesToNoSubprotocolAndNoCompression) {
  LogCapture log;
  RunningServer server(quickPeriods(10s, 1s));
  // The request is valid but unusual: a list in Connection, mixed case in Upgrade, and an origin
  // equal to the server's own host. The offers of a subprotocol and of compression must be passed
  // over, not refused.
  auto headers = handshakeHeaders();
  headers = with(headers, "Connection", "keep-alive, Upgrade");
  headers = with(headers, "Upgrade", "WebSocket");
  headers.emplace_back("Origin", "http://" + server.host());
  headers.emplace_back("Sec-WebSocket-Protocol", "chat");
  headers.emplace_back("Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits");
  HttpConnection connection(server.port());
  const auto reply = connection.send(HttpRequest{"GET", "/ws", headers, {}});
  EXPECT_EQ(reply.status, 101);
  // The accept value is derived from the key alone, so the sample key always yields this text.
  EXPECT_EQ(reply.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(reply.header("upgrade"), "websocket");
  EXPECT_FALSE(reply.header("sec-websocket-protocol"));
  EXPECT_FALSE(reply.header("sec-websocket-extensions"));
  EXPECT_TRUE(log.waitFor(connectedLine(1)));
}

TEST(WebSocketTest, DataSentBeforeTheHandshakeIsAnsweredEndsTheConnection) {
  LogCapture log;
  RunningServer server(quickPeriods(10s, 1s));
  std::string raw = "GET /ws HTTP/1.1\r\nHost: " + server.host() + "\r\n";
  for (const auto& [name, value] : handshakeHeaders()) raw += name + ": " + value + "\r\n";
  raw += "\r\n";
  // The frame travels with the request, so it can reach the server ahead of the answer. The second
  // escape ends at `h` because that is not a hex digit; text starting with a to f would be taken
  // into the byte.
  raw += "\x81\x05hello";  // a frame that may only follow the answer
  HttpConnection connection(server.port());
  const auto reply = connection.sendRaw(raw);
  // Status 0 with a closed connection means that no HTTP answer came at all, unlike the refusals
  // above, which each get one.
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(log.lines().back(),
            "Failed to upgrade to websocket: websocket: client sent data before handshake is "
            "complete");
}

bool isNames(const std::string& message) {
  return message.starts_with("{\"names\":{");
}

TEST(WebSocketTest, NamesGoToEveryPageAsChangesAndToAJoiningPageWhole) {
  LogCapture log;
  RunningServer server(quickPeriods(50ms, 20ms));
  addPacket(server.graph(), "192.0.2.10", "203.0.113.7");
  ASSERT_TRUE(waitUntil([&] { return server.server().cachedSnapshot() != nullptr; }));
  PageSocket early(server.port());
  ASSERT_TRUE(early.open());
  const auto snapshot = early.read();
  ASSERT_TRUE(snapshot && isSnapshot(*snapshot));

  const std::uint8_t mail[4] = {203, 0, 113, 7};
  const std::uint8_t web[4] = {192, 0, 2, 10};
  server.names().learn(names::ipv4Address(mail), "mail.example.org");
  auto changes = early.read();
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, "{\"names\":{\"203.0.113.7\":\"mail.example.org\"}}\n");
  // Seen again under the same name: nothing new to send.
  server.names().learn(names::ipv4Address(mail), "mail.example.org");
  server.names().learn(names::ipv4Address(web), "www.example.org");
  changes = early.read();
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, "{\"names\":{\"192.0.2.10\":\"www.example.org\"}}\n");

  // A page that joins now gets the snapshot, then the whole table.
  PageSocket late(server.port());
  ASSERT_TRUE(late.open());
  const auto lateSnapshot = late.read();
  ASSERT_TRUE(lateSnapshot && isSnapshot(*lateSnapshot)) << lateSnapshot.value_or("");
  const auto whole = late.read();
  ASSERT_TRUE(whole && isNames(*whole));
  EXPECT_EQ(*whole,
            "{\"names\":{\"192.0.2.10\":\"www.example.org\",\"203.0.113.7\":\"mail.example."
            "org\"}}\n");
  // Names messages carry none of the graph messages' members.
  EXPECT_EQ(whole->find("\"nodes\""), std::string::npos);
  EXPECT_EQ(whole->find("addNodes"), std::string::npos);
}

TEST(WebSocketTest, APageJoiningBeforeAnyNameIsLearnedGetsNoNamesMessage) {
  LogCapture log;
  RunningServer server(quickPeriods(50ms, 10ms));
  ASSERT_TRUE(waitUntil([&] { return server.server().cachedSnapshot() != nullptr; }));
  PageSocket page(server.port());
  const auto snapshot = page.read();
  ASSERT_TRUE(snapshot && isSnapshot(*snapshot));
  EXPECT_FALSE(page.read(300ms));
}

}  // namespace
}  // namespace hostloom::testing
