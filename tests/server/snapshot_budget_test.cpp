#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server_harness.hpp"
#include "stalled_reader.hpp"

namespace hostloom::testing {
namespace {

using Message = std::shared_ptr<const std::string>;

// A graph whose snapshot cannot sit whole in the two sockets' buffers, so a
// reader that stops keeps the server's write unfinished.
void growPastSocketBuffers(RunningServer& server) {
  server::Snapshot snapshot;
  for (std::size_t added = 0; !snapshot || snapshot->size() < 2 * maxSendBuffer() + (1 << 20);
       added += 20'000) {
    addConversations(server.graph(), added, 20'000);
    snapshot = nextSnapshot(server.server(), snapshot);
    ASSERT_TRUE(snapshot);
  }
}

// The status line, headers and a body of `bodySize` bytes.
std::string readReply(StalledReader& reader, std::size_t bodySize) {
  std::string reply = reader.read(bodySize + 1);
  const auto headerEnd = reply.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return reply;
  const auto total = headerEnd + 4 + bodySize;
  if (reply.size() < total) reply += reader.read(total - reply.size());
  return reply;
}

struct Holder {
  std::unique_ptr<StalledReader> client;
  std::size_t version;
  bool page;  // a WebSocket page rather than a /graph download
};

// Each version is held by one stalled writer: a /graph body for even
// versions, a page's first message for odd ones. Writers of the oldest
// versions are ended as newer ones come, and what is held never passes
// twice the newest snapshot.
TEST(SnapshotBudgetTest, StalledWritersHoldTwoSnapshotsAtMostAndTheOldestAreEndedFirst) {
  HarnessOptions options;
  options.periods.refresh = 50ms;
  options.periods.delta = 1h;
  options.connections.deadlines.writeStall = 1h;  // only the budget ends a write here
  options.connections.writes.heldSnapshotsFloor = 0;
  RunningServer server(options);
  growPastSocketBuffers(server);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  constexpr std::size_t kVersions = 5;
  std::vector<Holder> holders;
  std::vector<std::size_t> sizes;
  server::Snapshot current = server.server().cachedSnapshot();
  for (std::size_t version = 0; version < kVersions; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    if (version > 0) {
      // One more conversation: the next version is a little larger.
      addPacket(server.graph(), "192.0.2." + std::to_string(version), "198.51.100.1");
      current = nextSnapshot(server.server(), current);
      ASSERT_TRUE(current);
    }
    sizes.push_back(current->size());
    const bool page = version % 2 == 1;
    auto client = std::make_unique<StalledReader>(server.port());
    client->send(page ? webSocketRequest(server.port()) : graphRequest(server.port()));
    holders.push_back(Holder{std::move(client), version, page});

    const std::size_t expected = version == 0 ? sizes[0] : sizes[version - 1] + sizes[version];
    EXPECT_TRUE(waitUntil([&] { return server.server().heldSnapshotBytes() == expected; }))
        << server.server().heldSnapshotBytes() << " held, " << expected << " expected";
    EXPECT_LE(server.server().heldSnapshotBytes(), 2 * current->size());
  }

  for (const auto& holder : holders) {
    SCOPED_TRACE((holder.page ? "page of version " : "download of version ") +
                 std::to_string(holder.version));
    if (holder.version + 2 < kVersions) {
      EXPECT_TRUE(waitUntil([&] { return holder.client->endedByServer(); }));
    } else {
      EXPECT_FALSE(holder.client->endedByServer());
    }
  }
  // The writes kept go on to their end once their readers read.
  auto& download = *holders.back().client;
  const auto reply = readReply(download, sizes.back());
  const auto bodyStart = reply.find("\r\n\r\n");
  ASSERT_NE(bodyStart, std::string::npos);
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(sizes.back())), std::string::npos);
  EXPECT_EQ(reply.size() - bodyStart - 4, sizes.back());
  EXPECT_FALSE(download.endedByServer());
  // The page's answer, frame header and snapshot.
  auto& page = *holders[kVersions - 2].client;
  EXPECT_GT(page.read(sizes[kVersions - 2] + 1).size(), sizes[kVersions - 2]);
  EXPECT_TRUE(waitUntil([&] { return server.server().heldSnapshotBytes() == 0; }));
}

}  // namespace
}  // namespace hostloom::testing
