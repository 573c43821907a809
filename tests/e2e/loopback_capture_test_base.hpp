#pragma once
// A real hostloom whose capture runs on the loopback interface before each
// test starts, for tests that send their own traffic over 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "e2e_support.hpp"

namespace hostloom::e2e {

class LoopbackCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "live capture needs root";
    writeScript(stubs_.path() / "xdg-open", "exit 0");
    hostloom_.emplace(HostloomProcess::Options(tmp_.path(), stubs_.path()));
    const std::optional<int> port = waitForServerPort(logFile());
    ASSERT_TRUE(port);
    port_ = *port;
    const auto switched = httpRequest(port_, "POST", "/set-interface", R"({"interface":"lo"})");
    ASSERT_TRUE(switched);
    ASSERT_EQ(switched->status, 200);
    ASSERT_TRUE(waitForLog(logFile(), std::regex("LIVE Packet capture started on lo\n")));
  }

  std::filesystem::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }

  ScratchDir tmp_;
  ScratchDir stubs_;
  std::optional<HostloomProcess> hostloom_;
  int port_ = 0;
};

}  // namespace hostloom::e2e
