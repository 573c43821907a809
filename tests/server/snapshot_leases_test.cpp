/*
 * Checks how SnapshotLeases limits the snapshot bytes that unfinished writers keep alive. A writer
 * takes a lease on a snapshot and hands over a callback; when the distinct snapshots together
 * exceed the larger of the floor and twice the newest one, the oldest lose their writers through
 * those callbacks before take() returns. The tests use plain strings and no threads, so each count
 * can be checked right after the step that changes it.
 */
#include "server/snapshot_leases.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostloom::server {
namespace {

// Each call makes a separate string. Versions are told apart by object, not content, so two
// results of equal size count as two.
Message snapshotOf(std::size_t bytes) {
  return std::make_shared<const std::string>(bytes, 'x');
}

struct Writer {
  int version;  // index into the case's versions, oldest first
};

// The expected values hold after the last lease is taken and before any is given back. `abandoned`
// is compared in callback order.
struct BudgetCase {
  std::string name;
  std::size_t floor;
  std::vector<std::size_t> versionSizes;  // oldest first
  std::vector<Writer> writers;            // leases taken in this order
  std::vector<int> abandoned;             // indexes into writers
  std::size_t heldBytes;
  std::size_t heldVersions;
};

TEST(SnapshotLeasesTest, PastTheBudgetTheWritersOfTheOldestVersionsAreAbandoned) {
  // With sizes 500 and 100 and no floor, the limit is 2 * 100 = 200; the 600 held exceed it, so
  // the 500 go and 100 remain. With the sizes swapped the limit is 1000 and both stay.
  const std::vector<BudgetCase> cases{
      {"two versions fit twice the newest", 0, {100, 100}, {{0}, {1}}, {}, 200, 2},
      {"a third version ends every writer of the first",
       0,
       {100, 100, 100},
       {{0}, {0}, {1}, {2}},
       {0, 1},
       200,
       2},
      {"several versions go until the rest fits",
       0,
       {100, 100, 100, 100},
       {{0}, {1}, {2}, {3}},
       {0, 1},
       200,
       2},
      {"a writer of the same version counts once", 0, {100}, {{0}, {0}, {0}}, {}, 100, 1},
      {"the floor keeps small versions", 1000, {100, 100, 100}, {{0}, {1}, {2}}, {}, 300, 3},
      {"a large old version goes for a small new one", 0, {500, 100}, {{0}, {1}}, {0}, 100, 1},
      {"the newest stays however large", 0, {100, 500}, {{0}, {1}}, {}, 600, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leases = std::make_shared<SnapshotLeases>(c.floor);
    std::vector<Message> versions;
    for (const auto size : c.versionSizes) versions.push_back(snapshotOf(size));
    std::vector<int> abandoned;
    std::vector<SnapshotLeases::Lease> held;
    for (std::size_t i = 0; i < c.writers.size(); ++i) {
      // `i` is captured by value because the callback may run during a later turn of the loop.
      // `held` keeps every lease alive, so a version can leave the counts only by being abandoned.
      held.push_back(leases->take(versions[c.writers[i].version],
                                  [&abandoned, i] { abandoned.push_back(static_cast<int>(i)); }));
    }
    EXPECT_EQ(abandoned, c.abandoned);
    EXPECT_EQ(leases->heldBytes(), c.heldBytes);
    EXPECT_EQ(leases->heldVersions(), c.heldVersions);
    // This also destroys leases already abandoned, whose bytes must not be subtracted a second
    // time.
    held.clear();
    EXPECT_EQ(leases->heldBytes(), 0u) << "every lease given back";
  }
}

TEST(SnapshotLeasesTest, AVersionIsHeldUntilItsLastWriterEnds) {
  auto leases = std::make_shared<SnapshotLeases>(0);
  const auto old = snapshotOf(100);
  const auto current = snapshotOf(120);
  std::optional<SnapshotLeases::Lease> first = leases->take(old, [] {});
  std::optional<SnapshotLeases::Lease> second = leases->take(old, [] {});
  // 100 + 120 = 220 is within twice the newest, 240, so nothing is abandoned and only the resets
  // below change the count.
  const auto third = leases->take(current, [] {});
  EXPECT_EQ(leases->heldBytes(), 220u);
  first.reset();
  EXPECT_EQ(leases->heldBytes(), 220u);
  second.reset();
  EXPECT_EQ(leases->heldBytes(), 120u);
  EXPECT_TRUE(third.holds(current));
  EXPECT_FALSE(third.holds(old));
}

TEST(SnapshotLeasesTest, AnAbandonedLeaseEndsQuietlyAndTheVersionCanBeLeasedAgain) {
  auto leases = std::make_shared<SnapshotLeases>(0);
  const auto oldest = snapshotOf(100);
  int abandoned = 0;
  auto doomed = leases->take(oldest, [&] { ++abandoned; });
  auto middle = leases->take(snapshotOf(100), [] {});
  // The third version brings the total to 300 against a limit of 200, which ends `doomed`.
  auto newest = leases->take(snapshotOf(100), [] {});
  ASSERT_EQ(abandoned, 1);
  auto again = leases->take(oldest, [] {});  // a late reader of an old version
  // Ending the abandoned lease must not take away the bytes that `again` now holds on the same
  // snapshot.
  doomed = {};                               // the abandoned writer ends afterwards
  // Leased again, the old version counts as the newest: the middle one goes.
  EXPECT_EQ(leases->heldVersions(), 2u);
  EXPECT_EQ(leases->heldBytes(), 200u);
  EXPECT_TRUE(again.holds(oldest));
}

TEST(SnapshotLeasesTest, ALeaseOutlivesItsRegistryHandle) {
  SnapshotLeases::Lease lease;
  {
    auto leases = std::make_shared<SnapshotLeases>(0);
    // The lease leaves the block while the only named handle to the registry goes away, so the
    // lease itself must keep the registry alive.
    lease = leases->take(snapshotOf(10), [] {});
  }
  EXPECT_TRUE(lease);
  lease = {};  // gives back to a registry only the lease still holds
  EXPECT_FALSE(lease);
}

}  // namespace
}  // namespace hostloom::server
