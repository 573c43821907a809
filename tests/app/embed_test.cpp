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

// The page's one external script: where it loads the chart library from.
std::string scriptSource(std::string_view page) {
  constexpr std::string_view kStart = "<script src=\"";
  const auto start = page.find(kStart);
  if (start == std::string_view::npos) return {};
  const auto from = start + kStart.size();
  return std::string(page.substr(from, page.find('"', from) - from));
}

// With the library embedded the page differs from the joined page only in the
// script's source; without it the page is the joined page as it stands.
TEST(EmbedTest, TreeHoldsThePageAndTheLibraryAsBuilt) {
  const auto result = GetWebFS();
  ASSERT_TRUE(result.ok()) << result.error();
  std::string expected = readAll(HOSTLOOM_WEB_INDEX);
  const std::string cdnSource = scriptSource(expected);
  ASSERT_TRUE(cdnSource.starts_with("https://")) << cdnSource;
  const std::string_view libraryFile = HOSTLOOM_ECHARTS_FILE;
  if (libraryFile.empty()) {
    EXPECT_FALSE(result->chartLibrary);
  } else {
    ASSERT_TRUE(result->chartLibrary);
    EXPECT_EQ(result->chartLibrary->path, HOSTLOOM_ECHARTS_SERVED_PATH);
    EXPECT_EQ(result->chartLibrary->bytes, readAll(libraryFile));
    expected.replace(expected.find(cdnSource), cdnSource.size(), HOSTLOOM_ECHARTS_SERVED_PATH);
  }
  EXPECT_EQ(result->indexHtml, expected);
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
