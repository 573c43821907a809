#include "common/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
  int fd_ = -1;  // the log file, opened for appending

 private:
  static inline int counter_ = 0;
  fs::path dir_;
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

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// A pipe whose writing end never waits, holding one page: the logger's view
// of a reader that stopped reading.
struct SmallPipe {
  SmallPipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = Fd(ends[0]);
    write = Fd(ends[1]);
    ::fcntl(write.get(), F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::fcntl(write.get(), F_SETPIPE_SZ, 4096), 4096);
  }
  // What is in the pipe, waiting up to `timeoutMs` for the first bytes.
  std::string drain(int timeoutMs = 0) const {
    std::string out;
    char chunk[4096];
    pollfd ready{read.get(), POLLIN, 0};
    while (::poll(&ready, 1, out.empty() ? timeoutMs : 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(read.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  Fd read{-1};
  Fd write{-1};
};

const std::string kStampPattern = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The messages of the whole entries in `text`; a fragment (a line without
// a date and time, or text after the last line feed) fails the test.
std::vector<std::string> messagesOf(const std::string& text) {
  static const std::regex stamp(kStampPattern);
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line.size() >= 20 && std::regex_match(line.substr(0, 20), stamp)) << line;
    messages.push_back(line.substr(std::min<std::size_t>(20, line.size())));
  }
  EXPECT_EQ(start, text.size()) << "a fragment at the end: " << text.substr(start);
  return messages;
}

// The number a loss report gives, or nothing for another message.
std::optional<int> reportedLosses(const std::string& message, const std::string& reason) {
  static const std::regex report(R"(Log: (\d+) entr(?:y|ies) dropped \((.*)\))");
  std::smatch match;
  if (!std::regex_match(message, match, report)) return std::nullopt;
  EXPECT_EQ(match[2], reason);
  return std::stoi(match[1]);
}

TEST_F(LogTest, FullPipeNeitherBlocksNorTakesPartOfAnEntry) {
  SmallPipe pipe;
  log::redirect(pipe.write.get());
  const std::string padding(200, 'p');
  for (int i = 0; i < 100; ++i) logf("entry {} {}", i, padding);  // far more than a page
  std::string received = pipe.drain();
  logln("after the reader caught up");
  received += pipe.drain();

  // A report short enough for the room left may get in between entries.
  const std::vector<std::string> messages = messagesOf(received);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_TRUE(reportedLosses(messages[messages.size() - 2], "Resource temporarily unavailable"));
  EXPECT_EQ(messages.back(), "after the reader caught up");
  int entries = 0;
  int reported = 0;
  int next = 0;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    if (const auto losses = reportedLosses(messages[i], "Resource temporarily unavailable")) {
      reported += *losses;
      continue;
    }
    ASSERT_TRUE(messages[i].starts_with("entry ") && messages[i].ends_with(padding)) << messages[i];
    const int number = std::stoi(messages[i].substr(6));
    EXPECT_GE(number, next) << "out of order";  // gaps where entries were dropped
    next = number + 1;
    ++entries;
  }
  EXPECT_GT(entries, 0);
  EXPECT_GT(reported, 0);
  EXPECT_EQ(entries + reported, 100);
}

// Standard error sent to /dev/full loses every entry; once the same
// descriptor leads to a file again, the gap is reported in one line.
TEST_F(LogTest, LostEntriesAreReportedOnceWritingWorksAgain) {
  const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  log::redirect(full.get());
  for (int i = 0; i < 37; ++i) logln("lost", i);
  ASSERT_EQ(::dup2(fd_, full.get()), full.get());
  logln("back");
  logln("and on");

  const auto written = lines();
  ASSERT_EQ(written.size(), 3u) << contents();
  EXPECT_EQ(written[0].substr(20), "Log: 37 entries dropped (No space left on device)");
  EXPECT_EQ(written[1].substr(20), "back");
  EXPECT_EQ(written[2].substr(20), "and on");
}

TEST_F(LogTest, OneLostEntryIsReportedInTheSingular) {
  const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  log::redirect(full.get());
  logln("lost");
  ASSERT_EQ(::dup2(fd_, full.get()), full.get());
  logln("back");
  EXPECT_EQ(lines().at(0).substr(20), "Log: 1 entry dropped (No space left on device)");
}

// A file size limit makes the file take only the start of an entry, as a
// nearly full disk does: that start is cut off again.
TEST_F(LogTest, EntryTheFileTakesOnlyPartOfLeavesNoFragment) {
  logln("before");
  const auto sizeBefore = static_cast<rlim_t>(fs::file_size(path_));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = sizeBefore + 30;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  logln("an entry longer than the room left in the file");
  logln("and one more that finds no room at all");
  const auto sizeWhileFull = fs::file_size(path_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  logln("after");

  EXPECT_EQ(sizeWhileFull, sizeBefore);
  const auto written = lines();
  ASSERT_EQ(written.size(), 3u) << contents();
  EXPECT_EQ(written[0].substr(20), "before");
  EXPECT_EQ(written[1].substr(20), "Log: 2 entries dropped (short write)");
  EXPECT_EQ(written[2].substr(20), "after");
}

// Part of an entry in a pipe cannot be taken back; the next line that gets
// through starts on a line of its own.
TEST_F(LogTest, FragmentThatCannotBeTakenBackIsEndedByTheNextLine) {
  SmallPipe pipe;
  log::redirect(pipe.write.get());
  logln(std::string(6000, 'f'));  // more than the pipe holds: it takes a part
  const std::string fragment = pipe.drain();
  logln("next");
  const std::string later = pipe.drain();

  EXPECT_EQ(fragment.size(), 4096u);
  EXPECT_TRUE(std::regex_match(
      later, std::regex("\n" + kStampPattern + R"(Log: 1 entry dropped \(short write\)\n)" +
                        kStampPattern + "next\n")))
      << later;
}

// Many threads log into a pipe nobody reads at first, then into one that is
// read: every entry is either whole in the pipe or counted in a report.
TEST(LogConcurrencyTest, EveryEntryArrivesWholeOrIsCounted) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 150;
  SmallPipe pipe;
  const int previous = log::redirect(pipe.write.get());
  const std::string padding(150, 'y');
  const auto logFromThreads = [&padding](int round) {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, round, &padding] {
        for (int i = 0; i < kEntries; ++i)
          logf("round {} writer {} entry {} {}", round, t, i, padding);
      });
    }
    for (auto& writer : writers) writer.join();
  };
  logFromThreads(0);  // nobody reads: the pipe fills up at once
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) received += pipe.drain(5);
    received += pipe.drain();
  });
  logFromThreads(1);
  // Once the reader has emptied the pipe, one more entry surely gets through
  // and brings the report of whatever was still unreported.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int waiting = 1;
  while (::ioctl(pipe.read.get(), FIONREAD, &waiting) == 0 && waiting > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(waiting, 0) << "the reader did not catch up";
  logln("last entry");
  stop = true;
  reader.join();
  log::redirect(previous);

  int whole = 0;
  int reported = 0;
  for (const std::string& message : messagesOf(received)) {
    if (const auto losses = reportedLosses(message, "Resource temporarily unavailable")) {
      reported += *losses;
    } else {
      EXPECT_TRUE(message == "last entry" ||
                  (message.starts_with("round ") && message.ends_with(padding)))
          << message;
      ++whole;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_EQ(whole + reported, 2 * kThreads * kEntries + 1);
  EXPECT_TRUE(received.ends_with("last entry\n"));
}

}  // namespace
}  // namespace hostloom
