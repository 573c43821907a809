// The whole pipeline through the real binary: capture on the loopback
// interface, the graph, the snapshot at /graph and the deltas over /ws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "e2e_support.hpp"
#include "loopback_traffic.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

TEST(LiveCaptureTest, LoopbackTrafficReachesGraphAndDeltas) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "live capture needs root (or cap_net_raw and cap_net_admin on the binary)";
  }
  ScratchDir tmp;
  ScratchDir stubs;
  writeScript(stubs.path() / "xdg-open", "exit 0");
  const fs::path logFile = tmp.path() / "hostloom-log.txt";
  HostloomProcess hostloom(HostloomProcess::Options(tmp.path(), stubs.path()));
  const std::optional<int> port = waitForServerPort(logFile);
  ASSERT_TRUE(port);

  const std::optional<HttpReply> switched =
      httpRequest(*port, "POST", "/set-interface", R"({"interface":"lo"})");
  ASSERT_TRUE(switched);
  ASSERT_EQ(switched->status, 200);
  ASSERT_TRUE(waitForLog(logFile, std::regex("LIVE Packet capture started on lo\n")))
      << readFile(logFile);
  expectLoopbackTrafficInGraphAndDeltas(*port);
}

}  // namespace
}  // namespace hostloom::e2e
