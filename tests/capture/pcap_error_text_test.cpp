#include "capture/pcap_error_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hostloom::capture::pcapi {
namespace {

struct ActivationCase {
  int status;
  std::string expected;
};

// A failed open reads the same whether the handle came from pcap_open_live
// or was created, set up and activated step by step.
TEST(ActivationErrorTest, WordedAsAnOpenOfTheDeviceWouldBe) {
  // libpcap's text for the status, and the handle's own message.
  const std::string status = "That device is not up";
  const std::string message = "SIOCGIFHWADDR: No such device";
  const ActivationCase cases[] = {
      {kStatusError, "eth9: " + message},
      {kStatusNoSuchDevice, "eth9: " + status + " (" + message + ")"},
      {kStatusPermissionDenied, "eth9: " + status + " (" + message + ")"},
      {kStatusPromiscuousPermissionDenied, "eth9: " + status + " (" + message + ")"},
      {-9, "eth9: " + status},  // PCAP_ERROR_IFACE_NOT_UP
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activationError("eth9", c.status, status, message), c.expected) << c.status;
  }
}

}  // namespace
}  // namespace hostloom::capture::pcapi
