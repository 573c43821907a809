/*
 * Pins the exact text of node IDs, edge keys and edge labels through tables of inputs and expected
 * strings. The graph tests compare against the same forms, so a change of format has to be made in
 * both.
 */
#include "graph/text_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace hostloom::graph {
namespace {

struct NodeIdCase {
  std::int64_t counter;
  std::string address;
  std::string expected;
};

TEST(TextForms, NodeIdIsCounterThenAddress) {
  // The address is appended as it stands, colons included, and the counter may need more than 32
  // bits. An empty address still leaves the closing hyphen.
  const NodeIdCase cases[] = {
      {1, "192.0.2.10", "node-1-192.0.2.10"},
      {7, "2001:db8::5", "node-7-2001:db8::5"},
      {1234567890123, "10.0.0.1", "node-1234567890123-10.0.0.1"},
      {0, "", "node-0-"},
  };
  for (const auto& c : cases) EXPECT_EQ(nodeId(c.counter, c.address), c.expected);
}

struct EdgeKeyCase {
  std::string source, target, protocol;
  std::uint16_t port;
  std::string expected;
};

TEST(TextForms, EdgeKeyJoinsEndsProtocolAndPort) {
  // Swapping the ends gives a different key, so direction counts. IPv6 ends bring their own
  // colons, so a key cannot be split at its first colon. Ports 0 and 65535 are the ends of the
  // range.
  const EdgeKeyCase cases[] = {
      {"node-1-192.0.2.10", "node-2-198.51.100.7", "TCP", 443,
       "node-1-192.0.2.10->node-2-198.51.100.7:TCP:443"},
      {"node-2-198.51.100.7", "node-1-192.0.2.10", "TCP", 51000,
       "node-2-198.51.100.7->node-1-192.0.2.10:TCP:51000"},
      {"node-3-2001:db8::5", "node-3-2001:db8::5", "UDPLite", 0,
       "node-3-2001:db8::5->node-3-2001:db8::5:UDPLite:0"},
      {"a", "b", "UDP", 65535, "a->b:UDP:65535"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edgeKey(c.source, c.target, c.protocol, c.port), c.expected);
}

struct EdgeLabelCase {
  std::string protocol;
  std::uint16_t port;
  std::int64_t count;
  std::string expected;
};

TEST(TextForms, EdgeLabelIsProtocolPortAndCount) {
  // Includes the largest signed 64-bit count, a negative one, an empty protocol and names of 16
  // and more characters, none of which may be cut short.
  const EdgeLabelCase cases[] = {
      {"TCP", 443, 1, "TCP:443 (1)"},
      {"TCP", 443, 3, "TCP:443 (3)"},
      {"SCTP", 0, 5, "SCTP:0 (5)"},
      {"RUDP", 65535, 9223372036854775807, "RUDP:65535 (9223372036854775807)"},
      {"UDPLite", 5353, 100000, "UDPLite:5353 (100000)"},  // past the inline buffer
      {"", 7, -2, ":7 (-2)"},
      {"SIXTEEN-CHARS-XY", 1, 2, "SIXTEEN-CHARS-XY:1 (2)"},
      {"A-PROTOCOL-NAME-OF-MANY-CHARACTERS", 80, 12, "A-PROTOCOL-NAME-OF-MANY-CHARACTERS:80 (12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(edgeLabel(c.protocol, c.port, c.count), c.expected);
}

}  // namespace
}  // namespace hostloom::graph
