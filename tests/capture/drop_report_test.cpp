#include "capture/drop_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"

namespace hostloom::capture {
namespace {

using namespace std::chrono_literals;

std::string line(std::uint64_t kernel, std::uint64_t interface) {
  return "Capture dropped packets on eth0: " + std::to_string(kernel) + " by the kernel, " +
         std::to_string(interface) + " by the interface since the capture started";
}

struct Observation {
  std::chrono::milliseconds at;  // on the injected clock
  std::uint64_t kernel;
  std::uint64_t interface;
  bool logs;
};

// Growth is told at once, then at most once per ten seconds with the totals
// of that moment; no growth, no line, however long it has been.
TEST(DropReportTest, TellsGrowingKernelDropsAtMostOncePerQuietPeriod) {
  const Observation observations[] = {
      {0ms, 0, 0, false},       {250ms, 5, 1, true},     {500ms, 9, 1, false},
      {9'999ms, 20, 2, false},  {10'250ms, 20, 2, true}, {10'500ms, 20, 3, false},
      {30'000ms, 20, 9, false}, {30'250ms, 21, 9, true}, {35'000ms, 40, 9, false},
  };
  testing::LogCapture log;
  DropReport report;
  const DropReport::Clock::time_point start{};
  std::vector<std::string> expected;
  for (const auto& o : observations) {
    EXPECT_EQ(report.observe("eth0", o.kernel, o.interface, start + o.at), o.logs) << o.at.count();
    if (o.logs) expected.push_back(line(o.kernel, o.interface));
  }
  EXPECT_EQ(log.lines(), expected);
}

TEST(DropReportTest, ACaptureStartedAnewTellsItsFirstDropsAtOnce) {
  testing::LogCapture log;
  DropReport report;
  const DropReport::Clock::time_point start{};
  ASSERT_TRUE(report.observe("eth0", 50, 0, start));
  report.restart();
  EXPECT_TRUE(report.observe("eth0", 3, 0, start + 1s));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line(50, 0), line(3, 0)}));
}

}  // namespace
}  // namespace hostloom::capture
