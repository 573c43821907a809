/*
 * Runs the XML escaper and the internal-address check over tables of inputs with their expected
 * results. Every row is checked even after one fails, because the EXPECT macros don't stop the
 * test, and the row's name or address is printed with the failure.
 */
#include "server/graphml/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/graphml/internal_address.hpp"

namespace hostloom::server::graphml {
namespace {

// The buffer is made as large as the worst case before writing. writeXmlText returns the end of
// what it wrote, and that pointer sets the final length.
std::string xmlText(std::string_view text) {
  std::string out(maxXmlTextSize(text.size()), '\0');
  out.resize(static_cast<std::size_t>(writeXmlText(out.data(), text) - out.data()));
  return out;
}

struct XmlCase {
  std::string name;
  std::string text;
  std::string expected;
};

TEST(XmlTextTest, MarkupIsReferencedAndWhatXmlForbidsIsReplaced) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Malformed UTF-8 costs one replacement per byte, so ED A0 80 becomes three, while the
  // well-formed EF BF BE becomes one for all its three bytes.
  const std::vector<XmlCase> cases{
      {"plain", "node-1-10.0.0.5", "node-1-10.0.0.5"},
      {"empty", "", ""},
      {"markup", "a<b>&\"c'd", "a&lt;b&gt;&amp;&quot;c&apos;d"},
      {"an entity stays text", "&amp;", "&amp;amp;"},
      {"kept whitespace", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"control bytes", std::string("a\x01\x1f", 3) + std::string(1, '\0') + "b",
       "a" + replacement + replacement + replacement + "b"},
      {"valid UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xB4",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xB4"},
      {"invalid bytes one by one", "\xff\xc3(", replacement + replacement + "("},
      {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"non-characters", "\xEF\xBF\xBE\xEF\xBF\xBF", replacement + replacement},
      {"cut sequence at the end", "x\xE2\x82", "x" + replacement + replacement},
      {"DEL is allowed", "\x7f", "\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmlText(c.text), c.expected) << c.name;
  }
  // A quote grows from one byte to the six of &quot;, so 100 quotes need 600 bytes. Equality shows
  // that the bound is reached exactly.
  const std::string worst(100, '"');
  EXPECT_EQ(xmlText(worst).size(), maxXmlTextSize(worst.size()));
}

TEST(InternalAddressTest, PrivateIpv4RangesAreInternalAndEverythingElseExternal) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"10.0.0.5", true},         {"10.255.255.255", true},
      {"172.16.0.1", true},       {"172.31.255.1", true},
      {"172.15.0.1", false},      {"172.32.0.1", false},
      {"192.168.1.1", true},      {"192.169.1.1", false},
      {"127.0.0.1", false},       {"169.254.1.1", false},
      {"8.8.8.8", false},         {"fe80::1", false},
      {"::ffff:10.0.0.1", false}, {"", false},
      {"10.0.0", false},          {"10.0.0.1.2", false},
      {"a.b.c.d", false},         {"192.0168.1.1", false},
  };
  for (const auto& [address, internal] : cases) {
    EXPECT_EQ(isInternalAddress(address), internal) << address;
  }
}

}  // namespace
}  // namespace hostloom::server::graphml
