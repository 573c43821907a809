/*
 * Compares the capture filter text built by filterExpression with the exact string expected for a
 * user filter, the server's own endpoint, both or neither.
 */
#include "capture/capture_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::capture {
namespace {

struct FilterCase {
  const char* name;
  CaptureFilter filter;
  std::string expression;
};

TEST(FilterExpression, JoinsTheUserFilterAndTheServersOwnTrafficInOnePlace) {
  // The server's traffic is matched in both directions, with address and port tied together in
  // each, so other traffic using the same port number on another host is still captured.
  const std::string ownV4 =
      "tcp and ((src host 127.0.0.1 and src port 40123) or (dst host 127.0.0.1 and dst port "
      "40123))";
  // The user's filter gets brackets only when something is joined to it; alone it is passed on as
  // typed.
  const std::vector<FilterCase> cases{
      {"nothing", {}, ""},
      {"own endpoint only", {"", OwnEndpoint{"127.0.0.1", 40123}}, "not (" + ownV4 + ")"},
      {"IPv6 endpoint",
       {"", OwnEndpoint{"::1", 8080}},
       "not (tcp and ((src host ::1 and src port 8080) or (dst host ::1 and dst port 8080)))"},
      {"user filter only", {"udp port 53", std::nullopt}, "udp port 53"},
      {"both",
       {"udp or tcp", OwnEndpoint{"127.0.0.1", 40123}},
       "(udp or tcp) and not (" + ownV4 + ")"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterExpression(c.filter), c.expression);
  }
}

}  // namespace
}  // namespace hostloom::capture
