/*
 * Table tests for the text rules that decide whether a request may be served to the page that sent
 * it. One test covers which Host values count as loopback, one how host and port are cut out of an
 * Origin value, and one how that part is weighed against Host. The functions take plain text and
 * need no server, so a rule is pinned down by adding a row.
 */
#include "server/http/origin_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hostloom::server::http {
namespace {

TEST(OriginRulesTest, LoopbackHostNamesAreRecognised) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"localhost", true},    {"localhost:61234", true}, {"LocalHost:80", true},
      {"127.0.0.1", true},    {"127.0.0.1:8080", true},  {"127.255.255.254:1", true},
      {"[::1]", true},        {"[::1]:8080", true},      {"", false},
      {"localhost:", false},  {"localhost:http", false}, {"localhost:123456", false},
      {"localhost.", false},  {"evil.localhost", false}, {"127.0.0", false},
      {"127.0.0.1.2", false}, {"127.0.0.256", false},    {"127.0.0.01x", false},
      {"128.0.0.1", false},   {"0.0.0.0", false},        {"[::2]", false},
      {"[::1", false},        {"[::1]x", false},         {"::1", false},
      {"127.0.0.1 ", false},  {"example.com", false},    {"127.0.0.1:80:80", false},
  };
  for (const auto& [host, loopback] : cases) {
    EXPECT_EQ(isLoopbackHost(host), loopback) << '"' << host << '"';
  }
}

TEST(OriginRulesTest, TheOriginsHostPartIsHostAndPortAsWritten) {
  // User info, path, query and fragment are cut off, but the port stays even where it is the
  // scheme's default, as in "[::1]:80". A scheme must start with a letter, and a space or control
  // character voids the whole value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://localhost:8080/path?q#f", "localhost:8080"},
      {"https://user:pw@localhost:1", "localhost:1"},
      {"http://[::1]:80", "[::1]:80"},
      {"chrome-extension://abc", "abc"},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"://localhost", std::nullopt},
      {"1http://localhost", std::nullopt},
      {"http://local host", std::nullopt},
      {"http://localhost\x01", std::nullopt},
  };
  for (const auto& [origin, host] : cases) {
    const auto part = originHostPart(origin);
    EXPECT_EQ(part ? std::optional<std::string>(*part) : std::nullopt, host) << origin;
  }
}

TEST(OriginRulesTest, SameOriginComparesHostPartAndHostIgnoringCase) {
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    bool passes;
    bool repeated = false;  // a second Origin header came after `origin`
  };
  const std::vector<Case> cases{
      {std::nullopt, "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://LOCALHOST:8080", "localhost:8080", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://localhost:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1", "127.0.0.1:8080", false},
      {"http://evil.example", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    // The view borrows the text in `cases`, which outlives the call.
    const RequestOrigin origin{c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt,
                               c.repeated};
    EXPECT_EQ(passesSameOrigin(origin, c.host), c.passes)
        << c.origin.value_or("(none)") << (c.repeated ? " and more" : "") << " vs " << c.host;
  }
}

}  // namespace
}  // namespace hostloom::server::http
