/*
 * Teaches a NameTable names for addresses and checks what it then holds and reports: the latest
 * name per address, eviction by last sighting, and changes handed out once. Each test builds its
 * own table, so none depends on another.
 */
#include "names/name_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hostloom::names {
namespace {

HostAddress v4(std::uint8_t last) {
  const std::uint8_t bytes[4] = {192, 0, 2, last};
  return ipv4Address(bytes);
}

std::vector<std::string> namesOf(const std::vector<NamedHost>& hosts) {
  std::vector<std::string> names;
  for (const auto& host : hosts) names.push_back(host.name);
  return names;
}

// Takes a copy to sort, for checks where the order of the changes is not the point.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NameTable, LatestNameWins) {
  NameTable table;
  table.learn(v4(1), "old.example");
  table.learn(v4(1), "new.example");
  EXPECT_EQ(namesOf(table.all()), std::vector<std::string>{"new.example"});
}

TEST(NameTable, LeastRecentlySeenAddressGoesPastTheCapacity) {
  NameTable table(3);
  table.learn(v4(1), "one");
  table.learn(v4(2), "two");
  table.learn(v4(3), "three");
  // Before this call address 1 is the oldest. Afterwards 2 is, so learning 4 in a table of three
  // drops 2, and all() lists the newest first: four, one, three.
  table.learn(v4(1), "one");  // seen again: now the most recent
  table.learn(v4(4), "four");
  EXPECT_EQ(namesOf(table.all()), (std::vector<std::string>{"four", "one", "three"}));
  EXPECT_EQ(table.size(), 3u);
}

TEST(NameTable, ChangesHoldNewAndRenamedEntriesOnce) {
  NameTable table;
  table.learn(v4(1), "one");
  table.learn(v4(2), "two");
  EXPECT_EQ(sorted(namesOf(table.takeChanges())), (std::vector<std::string>{"one", "two"}));
  table.learn(v4(1), "one");  // the same again: nothing new
  table.learn(v4(2), "deux");
  EXPECT_EQ(namesOf(table.takeChanges()), std::vector<std::string>{"deux"});
  // The call above already took the rename, so nothing is left.
  EXPECT_TRUE(table.takeChanges().empty());
}

TEST(NameTable, EvictedEntryLeavesTheChanges) {
  NameTable table(1);
  table.learn(v4(1), "one");
  // Pushes out address 1 before its change was taken; a name no longer held must not be reported.
  table.learn(v4(2), "two");
  EXPECT_EQ(namesOf(table.takeChanges()), std::vector<std::string>{"two"});
}

TEST(NameTable, SameBytesOfAnotherFamilyAreAnotherHost) {
  NameTable table;
  // Family 6 with the leading bytes 192, 0, 2, 1: only the family tells it from v4(1).
  HostAddress six{6, {}};
  six.bytes[0] = 192;
  six.bytes[2] = 2;
  six.bytes[3] = 1;
  table.learn(v4(1), "four");
  table.learn(six, "six");
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace hostloom::names
