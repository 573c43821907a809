#include "server/name_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "names/name_table.hpp"

namespace hostloom::server {
namespace {

names::HostAddress host(std::uint32_t n) {
  const std::uint8_t bytes[4] = {10, static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  return names::ipv4Address(bytes);
}

std::string text(const Message& message) {
  return message ? *message : std::string("(none)");
}

// A page's view: what its names messages told it, applied in order.
using PageNames = std::map<std::string, std::string>;

void apply(PageNames& page, const std::string& message) {
  static const std::regex pair(R"re("([^"]+)":"([^"]*)")re");
  for (std::sregex_iterator it(message.begin(), message.end(), pair), end; it != end; ++it) {
    if ((*it)[1] == "names") continue;
    page[(*it)[1]] = (*it)[2];
  }
}

TEST(NameFeedTest, ChangesAreWhatWasLearnedOrRenamedSinceTheLastTake) {
  names::NameTable table;
  NameFeed feed(table);
  EXPECT_EQ(text(feed.takeChanges()), "(none)");
  EXPECT_EQ(text(feed.whole()), "{\"names\":{}}\n");
  EXPECT_EQ(text(feed.wholeUnlessEmpty()), "(none)");

  table.learn(host(1), "one.example.org");
  EXPECT_EQ(text(feed.takeChanges()), "{\"names\":{\"10.0.0.1\":\"one.example.org\"}}\n");
  EXPECT_EQ(text(feed.takeChanges()), "(none)");
  table.learn(host(1), "one.example.org");  // seen again, same name
  EXPECT_EQ(text(feed.takeChanges()), "(none)");
  table.learn(host(1), "uno.example.org");
  table.learn(host(2), "two.example.org");
  const std::string renamed = text(feed.takeChanges());
  EXPECT_NE(renamed.find("\"10.0.0.1\":\"uno.example.org\""), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("\"10.0.0.2\":\"two.example.org\""), std::string::npos) << renamed;
  EXPECT_EQ(text(feed.wholeUnlessEmpty()),
            "{\"names\":{\"10.0.0.2\":\"two.example.org\",\"10.0.0.1\":\"uno.example.org\"}}\n");
}

TEST(NameFeedTest, TheWholeTableIsEncodedOnceUntilAChangeIsTaken) {
  names::NameTable table;
  NameFeed feed(table);
  table.learn(host(1), "one.example.org");
  const Message first = feed.whole();
  EXPECT_EQ(feed.whole(), first);  // the same bytes, shared
  table.learn(host(2), "two.example.org");
  EXPECT_EQ(feed.whole(), first);  // not yet sent to anyone as a change
  ASSERT_TRUE(feed.takeChanges());
  const Message second = feed.whole();
  EXPECT_NE(second, first);
  EXPECT_NE(second->find("two.example.org"), std::string::npos);
  EXPECT_EQ(feed.byAddress(),
            (std::unordered_map<std::string, std::string>{{"10.0.0.1", "one.example.org"},
                                                          {"10.0.0.2", "two.example.org"}}));
}

// The capture thread learns while the delta task takes changes and pages
// join: every page, from the table it joined with and the changes sent after
// it joined, ends with the table's own names. The hub's strand is stood in
// for by one mutex, under which pages join and changes are handed out.
TEST(NameFeedTest, PagesJoiningWhileNamesAreLearnedMissNone) {
  constexpr std::uint32_t kHosts = 2000;
  constexpr int kRounds = 8;
  names::NameTable table(kHosts);
  NameFeed feed(table);
  std::mutex strand;
  std::vector<PageNames> pages;
  std::atomic<bool> learning{true};

  std::thread capture([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (std::uint32_t n = 0; n < kHosts; ++n) {
        table.learn(host(n), "h" + std::to_string(n) + "-r" + std::to_string(round));
      }
    }
    learning = false;
  });
  std::thread deltaTask([&] {
    const auto handOut = [&] {
      const Message changes = feed.takeChanges();
      if (!changes) return;
      std::lock_guard lock(strand);
      for (PageNames& page : pages) apply(page, *changes);
    };
    while (learning) handOut();
    handOut();
  });
  std::thread joining([&] {
    while (learning) {
      std::lock_guard lock(strand);
      PageNames page;
      apply(page, *feed.whole());
      pages.push_back(std::move(page));
    }
  });
  capture.join();
  joining.join();
  deltaTask.join();

  PageNames expected;
  apply(expected, *feed.whole());
  ASSERT_EQ(expected.size(), kHosts);
  EXPECT_EQ(expected.at("10.0.0.7"), "h7-r" + std::to_string(kRounds - 1));
  ASSERT_FALSE(pages.empty());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    ASSERT_EQ(pages[i], expected) << "page " << i << " of " << pages.size();
  }
}

}  // namespace
}  // namespace hostloom::server
