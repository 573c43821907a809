#include "common/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hostloom {
namespace {

namespace fs = std::filesystem;

// Points the logger at a fresh file for the length of one test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hostloom-log-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    fs::create_directories(dir_);
    path_ = dir_ / "log.txt";
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    previous_ = log::redirect(fd_);
  }

  void TearDown() override {
    log::redirect(previous_);
    ::close(fd_);
    fs::remove_all(dir_);
  }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(contents());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  // The message part of the single entry written so far.
  std::string onlyMessage() const {
    const std::string all = contents();
    EXPECT_GE(all.size(), 20u);
    EXPECT_EQ(all.back(), '\n');
    EXPECT_EQ(all.find('\n'), all.size() - 1) << "more than one line: " << all;
    return all.substr(20, all.size() - 21);
  }

  fs::path path_;

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  int fd_ = -1;
  int previous_ = -1;
};

std::string localStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST_F(LogTest, EntryStartsWithLocalDateAndTime) {
  const std::time_t before = std::time(nullptr);
  logln("hello");
  const std::time_t after = std::time(nullptr);

  const std::string all = contents();
  ASSERT_TRUE(std::regex_match(all, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)")))
      << all;
  std::set<std::string> possible;
  for (std::time_t t = before; t <= after; ++t) possible.insert(localStamp(t));
  EXPECT_TRUE(possible.count(all.substr(0, 19))) << all;
}

struct MessageCase {
  const char* name;
  std::string message;
  std::string written;
};

class LogMessageTest : public LogTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LogMessageTest, WritesMessageAsOneLine) {
  log::write(GetParam().message);
  EXPECT_EQ(onlyMessage(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LogMessageTest,
    ::testing::Values(MessageCase{"PlainText", "plain text", "plain text"},
                      MessageCase{"FinalLineFeedNotDoubled", "ends with a line feed\n",
                                  "ends with a line feed"},
                      MessageCase{"EmptyMessage", "", ""},
                      MessageCase{"LineFeedInsideEscaped", "one\ntwo", "one\\ntwo"},
                      MessageCase{"CarriageReturnEscaped", "forged\r2026/01/01 00:00:00 x",
                                  "forged\\r2026/01/01 00:00:00 x"},
                      MessageCase{"TabEscaped", "a\tb", "a\\tb"},
                      MessageCase{"EscapeByteEscaped", "\x1b[31mred", "\\x1b[31mred"},
                      MessageCase{"NulByteEscaped", std::string("a\0b", 3), "a\\x00b"},
                      MessageCase{"OnlyLastLineFeedKept", "two\n\n", "two\\n"},
                      MessageCase{"NonAsciiUnchanged", "\xF0\x9F\x94\xB4 LIVE caf\xC3\xA9 \x7f",
                                  "\xF0\x9F\x94\xB4 LIVE caf\xC3\xA9 \x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, OperandFormJoinsWithOneSpace) {
  logln("--- Log file path:", "/tmp/hostloom-log.txt", "---");
  EXPECT_EQ(onlyMessage(), "--- Log file path: /tmp/hostloom-log.txt ---");
}

TEST_F(LogTest, OperandFormPrintsNumbersPlainly) {
  logln("answer", 42, "of", 7u);
  EXPECT_EQ(onlyMessage(), "answer 42 of 7");
}

TEST_F(LogTest, FormatFormFillsPlaceholders) {
  logf("Failed to open device {} ({}): {}", "eth0", "eth0", "permission denied");
  EXPECT_EQ(onlyMessage(), "Failed to open device eth0 (eth0): permission denied");
}

TEST_F(LogTest, EntriesAreAppendedInOrder) {
  logln("first");
  logln("second");
  const auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].substr(20), "first");
  EXPECT_EQ(written[1].substr(20), "second");
}

TEST_F(LogTest, RedirectReturnsTheDescriptorUsedBefore) {
  const int mine = log::redirect(2);
  EXPECT_EQ(log::redirect(mine), 2);
}

TEST_F(LogTest, EntryIsVisibleInTheFileAtOnce) {
  logln("no buffering");
  // Another reader of the file sees the entry without any flush or close.
  EXPECT_NE(contents().find("no buffering\n"), std::string::npos);
}

TEST_F(LogTest, FatalWritesItsEntryAndExitsWithStatusOne) {
  // Forked, not re-executed, so the child writes to this test's file.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(fatalf("PANIC: Could not load embedded web assets: {}", "gone"),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(onlyMessage(), "PANIC: Could not load embedded web assets: gone");
}

TEST(LogStandardErrorTest, EntriesGoToStandardErrorBeforeRedirect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      fatalln("No network interfaces with addresses found."), ::testing::ExitedWithCode(1),
      R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} No network interfaces with addresses found\.
$)");
}

TEST_F(LogTest, ConcurrentEntriesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 400;
  const std::string padding(300, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &padding] {
      for (int i = 0; i < kEntries; ++i) logf("writer {} entry {} {}", t, i, padding);
    });
  }
  for (auto& writer : writers) writer.join();

  const auto written = lines();
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kEntries));
  const std::regex entry(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} writer (\d+) entry (\d+) x{300})");
  std::vector<int> nextEntry(kThreads, 0);
  for (const std::string& line : written) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
    const int writer = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), nextEntry[writer]++) << "entries of one writer out of order";
  }
}

}  // namespace
}  // namespace hostloom
