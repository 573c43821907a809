/*
 * Compares the page built into the program with the file it was built from, byte for byte, and
 * checks that an empty page gives an error which is also logged. For the second check the log is
 * sent to a temporary file during a single call.
 */
#include "app/embed.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.hpp"

namespace hostloom::app {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbedTest, TreeHoldsThePageAsBuilt) {
  const auto result = GetWebFS();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->indexHtml, readAll(HOSTLOOM_WEB_INDEX));
}

TEST(EmbedTest, PageWithoutBytesGivesNoTreeAndLogsWhy) {
  const fs::path logPath =
      fs::temp_directory_path() / ("hostloom-embed-test-" + std::to_string(::getpid()));
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const int previous = log::redirect(fd);

  const auto result = formWebFS("");

  // The earlier descriptor goes back first, so the log never points at a closed one.
  log::redirect(previous);
  ::close(fd);
  const std::string logged = readAll(logPath);
  fs::remove(logPath);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_NE(
      logged.find(" Error creating subdirectory for embedded assets: " + result.error() + "\n"),
      std::string::npos)
      << logged;
}

}  // namespace
}  // namespace hostloom::app
