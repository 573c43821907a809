/*
 * Checks the rules that decide whether an HTTP request may become a WebSocket, without any
 * network. Two tests cover the token and key parsers alone; the last one spoils a valid request
 * and checks which failure the whole check reports. As one request can break several rules, the
 * expected status and reason also fix the order of the checks.
 */
#include "server/http/upgrade_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostloom::server::http {
namespace {

// The baseline must pass the check as it stands, or the spoiled cases would prove nothing.
UpgradeRequest validRequest() {
  return UpgradeRequest{
      "GET", "Upgrade", "websocket", "13", "dGhlIHNhbXBsZSBub25jZQ==", {}, "127.0.0.1:8080"};
}

TEST(UpgradeCheckTest, HeaderTokensAreCommaSeparatedTrimmedAndCaseBlind) {
  // A match needs the whole token: "131" does not contain "13", and an inner space is not trimmed
  // away.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"Upgrade", "upgrade", true},
      {"keep-alive, Upgrade", "upgrade", true},
      {"keep-alive,\tUPGRADE\t", "upgrade", true},
      {"keep-alive,upgrade,close", "upgrade", true},
      {"upgrades", "upgrade", false},
      {"up grade", "upgrade", false},
      {"", "upgrade", false},
      {"8, 13", "13", true},
      {"131", "13", false},
  };
  for (const auto& [value, token, found] : cases) {
    EXPECT_EQ(hasToken(value, token), found) << value;
  }
}

TEST(UpgradeCheckTest, HandshakeKeysMustBeBase64OfSixteenBytes) {
  EXPECT_TRUE(isHandshakeKey("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_TRUE(isHandshakeKey("AAAAAAAAAAAAAAAAAAAAAA=="));
  // The first rows have the wrong length or padding. The last has a valid length of 24 characters,
  // but without padding it decodes to 18 bytes.
  for (const auto* bad :
       {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===",
        "dGhlIHNhbXBsZSBub25jZ===", "dGhlIHNhbXBsZSBub25j*Q==", "dGhlIHNhbXBsZSBub25jZQAA"}) {
    EXPECT_FALSE(isHandshakeKey(bad)) << bad;
  }
}

TEST(UpgradeCheckTest, TheFirstFailingTestDecidesStatusAndReason) {
  EXPECT_FALSE(checkUpgrade(validRequest()));
  struct Case {
    std::string name;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*spoil)(UpgradeRequest&);
    unsigned status;
    std::string reasonStart;
  };
  // Rows that break two rules pin their order: a bad method with a bad version gives 405, so the
  // method is tested first.
  const std::vector<Case> cases{
      {"everything wrong",
       [](UpgradeRequest& r) { r = UpgradeRequest{"POST", "", "", "", "", {}, "127.0.0.1:8080"}; },
       400, "websocket: the client is not using the websocket protocol: 'upgrade'"},
      {"no upgrade token", [](UpgradeRequest& r) { r.upgrade = "h2c"; }, 400,
       "websocket: the client is not using the websocket protocol: 'websocket'"},
      {"method and version",
       [](UpgradeRequest& r) {
         r.method = "get";
         r.version = "8";
       },
       405, "websocket: the client is not using the websocket protocol: request method"},
      {"version and key",
       [](UpgradeRequest& r) {
         r.version = "8";
         r.key = "";
       },
       400, "websocket: unsupported version"},
      {"key", [](UpgradeRequest& r) { r.key = "abc"; }, 400,
       "websocket: not a websocket handshake"},
      {"origin before all else",
       [](UpgradeRequest& r) {
         r.connection = "";
         r.origin.value = "http://evil.example";
       },
       403, "websocket: request origin not allowed"},
      {"repeated origin",
       [](UpgradeRequest& r) {
         // The value matches the request's own host, so only the flag beside it can cause the
         // refusal.
         r.origin = {"http://127.0.0.1:8080", true};
       },
       403, "websocket: request origin not allowed"},
  };
  for (const auto& c : cases) {
    auto request = validRequest();
    c.spoil(request);
    const auto failure = checkUpgrade(request);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->status, c.status) << c.name;
    EXPECT_TRUE(failure->reason.starts_with(c.reasonStart)) << c.name << ": " << failure->reason;
  }
}

}  // namespace
}  // namespace hostloom::server::http
