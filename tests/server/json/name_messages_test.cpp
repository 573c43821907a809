#include "server/json/name_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/address_text.hpp"

namespace hostloom::server::json {
namespace {

names::HostAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  return names::ipv4Address(bytes);
}

names::HostAddress v6(std::initializer_list<std::uint8_t> bytes) {
  names::HostAddress address{6, {}};
  std::size_t i = 0;
  for (const std::uint8_t byte : bytes) address.bytes[i++] = byte;
  return address;
}

struct NamesCase {
  std::string name;
  std::vector<names::NamedHost> hosts;
  std::string table;  // the /names body
};

TEST(NameMessagesTest, TablesAndMessagesWriteAddressesAsNodeNamesAndEscapeNames) {
  const std::vector<NamesCase> cases{
      {"empty", {}, "{}\n"},
      {"one IPv4 host",
       {{v4(203, 0, 113, 7), "mail.example.org"}},
       R"({"203.0.113.7":"mail.example.org"})"
       "\n"},
      {"IPv6 in its shortest form, and the table's order kept",
       {{v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}), "six.example.org"},
        {v4(10, 0, 0, 1), "router.lan"}},
       R"({"2001:db8::1":"six.example.org","10.0.0.1":"router.lan"})"
       "\n"},
      {"markup, quotes, backslash and control bytes escaped",
       {{v4(192, 0, 2, 1), "a<b>&\"c\\\n"}},
       R"({"192.0.2.1":"a\u003cb\u003e\u0026\"c\\\n"})"
       "\n"},
      {"bytes that are not UTF-8 replaced, letters kept",
       {{v4(192, 0, 2, 2), "caf\xc3\xa9\xff"}},
       "{\"192.0.2.2\":\"caf\xc3\xa9\\ufffd\"}\n"},
      {"an entry without an address left out",
       {{names::HostAddress{}, "nowhere"}, {v4(192, 0, 2, 3), "here"}},
       R"({"192.0.2.3":"here"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = "kept:";
    writeNameTable(table, c.hosts);
    EXPECT_EQ(table, "kept:" + c.table);
    std::string message;
    writeNamesMessage(message, c.hosts);
    EXPECT_EQ(message, "{\"names\":" + c.table.substr(0, c.table.size() - 1) + "}\n");
    EXPECT_EQ(nameTableOf(message), c.table);
    EXPECT_EQ(namesNothing(message), c.table == "{}\n");
  }
}

// The feed keys names by the one address text the graph's nodes have.
TEST(NameMessagesTest, AddressTextIsTheGraphsForm) {
  EXPECT_EQ(ipText(v4(198, 51, 100, 9)), "198.51.100.9");
  EXPECT_EQ(ipText(v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), "fe80::1");
  EXPECT_EQ(ipText(IpAddress{}), "");
}

}  // namespace
}  // namespace hostloom::server::json
