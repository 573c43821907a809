/*
 * Checks the text closeErrorText makes of a WebSocket close code and reason, row by row from one
 * table.
 */
#include "server/websocket/close_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::server::websocket {
namespace {

TEST(CloseErrorTest, NamedCodesCarryTheirNameAndAReasonFollows) {
  // Each row is code, reason and expected text. A code without a name, here 1004 and 4000, loses
  // the parentheses altogether, and an empty reason loses the colon as well. The rows with done
  // and bye now show that a reason follows with or without a name.
  const std::vector<std::tuple<int, std::string, std::string>> cases{
      {1000, "", "websocket: close 1000 (normal)"},
      {1001, "", "websocket: close 1001 (going away)"},
      {1002, "", "websocket: close 1002 (protocol error)"},
      {1003, "", "websocket: close 1003 (unsupported data)"},
      {1005, "", "websocket: close 1005 (no status)"},
      {1006, "", "websocket: close 1006 (abnormal closure)"},
      {1007, "", "websocket: close 1007 (invalid payload data)"},
      {1008, "", "websocket: close 1008 (policy violation)"},
      {1009, "", "websocket: close 1009 (message too big)"},
      {1010, "", "websocket: close 1010 (mandatory extension missing)"},
      {1011, "", "websocket: close 1011 (internal server error)"},
      {1015, "", "websocket: close 1015 (TLS handshake error)"},
      {1000, "done", "websocket: close 1000 (normal): done"},
      {1004, "", "websocket: close 1004"},
      {4000, "bye now", "websocket: close 4000: bye now"},
  };
  // EXPECT_EQ does not stop the loop, so one run shows every row that differs.
  for (const auto& [code, reason, text] : cases) EXPECT_EQ(closeErrorText(code, reason), text);
}

}  // namespace
}  // namespace hostloom::server::websocket
