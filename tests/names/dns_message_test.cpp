#include "names/dns_message.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "dns_builder.hpp"

namespace hostloom::names::testing {
namespace {

// One row of a table. The label doubles as the test's name, so it may hold only letters, digits
// and underscores and must be unique within its table.
struct DnsCase {
  std::string label;
  DnsBuilder message;
  // Pairs in the order the reader reports them; empty means that nothing may be learned.
  Learned expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DnsCase. A failure then prints the label and not a dump of the object's bytes.
void PrintTo(const DnsCase& c, std::ostream* os) {
  *os << c.label;
}

// The span only views the caller's vector, which must live through the call; the returned pairs
// own their strings and may outlive it.
Learned readAll(const std::vector<std::uint8_t>& bytes) {
  RecordingSink sink;
  readDnsMessage(std::as_bytes(std::span(bytes)), sink);
  return sink.learned;
}

// Besides plain answers, this table holds messages that parse but carry no usable pair, such as a
// service pointer or a reverse name with three of its four numbers.
std::vector<DnsCase> wellFormed() {
  // In the CNAME chains the address belongs to node7, and the reader walks the aliases backwards,
  // node7 to edge to www, to report the name asked for. Record order and letter case do not hinder
  // the walk, and the reported name keeps its capitals. In the escape case the length byte 3
  // covers a, a dot and b, so that dot is label text and comes out with a backslash, while byte 7
  // becomes a backslash and 007.
  return {
      {"AnswerGivesTheNameAsked",
       DnsBuilder()
           .header(kResponse, 1, 1)
           .question("mail.example.org")
           .a("mail.example.org", "203.0.113.7"),
       {{"203.0.113.7", "mail.example.org"}}},
      {"AaaaAnswer",
       DnsBuilder()
           .header(kResponse, 1, 1)
           .question("www.example.org", kTypeAaaa)
           .aaaa("www.example.org", "2001:db8::7"),
       {{"2001:db8::7", "www.example.org"}}},
      {"CnameChainLeadsBackToTheQuestion",
       DnsBuilder()
           .header(kResponse, 1, 3)
           .question("www.example.org")
           .cname("www.example.org", "edge.cdn.example.net")
           .cname("edge.cdn.example.net", "node7.cdn.example.net")
           .a("node7.cdn.example.net", "198.51.100.9"),
       {{"198.51.100.9", "www.example.org"}}},
      {"CnameChainInAnyOrderAndAnyCase",
       DnsBuilder()
           .header(kResponse, 1, 3)
           .question("WWW.Example.org")
           .a("NODE7.cdn.example.net", "198.51.100.9")
           .cname("edge.cdn.example.net", "node7.CDN.example.net")
           .cname("WWW.Example.org", "Edge.cdn.example.net"),
       {{"198.51.100.9", "WWW.Example.org"}}},
      {"CnameLoopEndsAndStillNamesTheAddress",
       DnsBuilder()
           .header(kResponse, 0, 3)
           .cname("a.example", "b.example")
           .cname("b.example", "a.example")
           .a("a.example", "192.0.2.1"),
       {{"192.0.2.1", "a.example"}}},
      {"ReversePointerForIpv4",
       DnsBuilder()
           .header(kResponse, 1, 1)
           .question("7.113.0.203.in-addr.arpa", kTypePtr)
           .ptr("7.113.0.203.in-addr.arpa", "mail.example.org"),
       {{"203.0.113.7", "mail.example.org"}}},
      {"ReversePointerForIpv6",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .ptr("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.IP6.ARPA",
                "printer.local"),
       {{"2001:db8::1", "printer.local"}}},
      {"MulticastAnnouncementWithoutQuestion",
       DnsBuilder()
           .header(kResponse, 0, 2)
           .a("printer.local", "192.168.1.40")
           .aaaa("printer.local", "fe80::1"),
       {{"192.168.1.40", "printer.local"}, {"fe80::1", "printer.local"}}},
      {"AdditionalRecordsCountAuthorityDoesNot",
       DnsBuilder()
           .header(kResponse, 0, 0, 1, 1)
           .a("ns-glue.example", "192.0.2.53")
           .a("host.example", "192.0.2.80"),
       {{"192.0.2.80", "host.example"}}},
      {"ServicePointersAreNotAddresses",
       DnsBuilder().header(kResponse, 0, 1).ptr("_http._tcp.local", "My Printer._http._tcp.local"),
       {}},
      {"PartialReverseNameIsANetwork",
       DnsBuilder().header(kResponse, 0, 1).ptr("113.0.203.in-addr.arpa", "net.example"),
       {}},
      {"LabelBytesThatReadAsSyntaxAreEscaped",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .raw({3, 'a', '.', 'b', 2, 'c', 0x07, 0})
           .recordTail(kTypeA, {192, 0, 2, 5}),
       {{"192.0.2.5", "a\\.b.c\\007"}}},
      {"CountsThatPromiseMoreKeepWhatCame",
       DnsBuilder().header(kResponse, 0, 5).a("one.example", "192.0.2.1"),
       {{"192.0.2.1", "one.example"}}},
      {"CompressedOwnerPointsBackToTheQuestion",
       // 12: the question's name; the answer's owner is a pointer to it.
       DnsBuilder()
           .header(kResponse, 1, 1)
           .question("db.example.org")
           .raw({0xC0, 12})
           .recordTail(kTypeA, {192, 0, 2, 44}),
       {{"192.0.2.44", "db.example.org"}}},
  };
}

std::vector<DnsCase> givingNothing() {
  // Flags 0x8400 | 3 give 0x8403, a nonzero response code in the low four bits. Four labels of 63
  // bytes take 4 * 64 + 1 = 257 bytes on the wire, two over the limit, and 64 does not fit the six
  // bits of a label length. 0x41 starts with the bits 01, neither a label (00) nor a pointer (11).
  // The truncated record announces 4 data bytes and brings 2. The lone 0xC0 is its record's whole
  // data; the 12 behind it would complete a pointer for a reader that looked past the record.
  return {
      {"QueryIsNoAnswer",
       DnsBuilder().header(kQuery, 1, 1).question("x.example").a("x.example", "192.0.2.1"),
       {}},
      {"FailedAnswer",
       DnsBuilder().header(kResponse | 3, 1, 1).question("x.example").a("x.example", "192.0.2.1"),
       {}},
      {"ShorterThanAHeader", DnsBuilder().raw({0x12, 0x34, 0x84, 0x00, 0, 0}), {}},
      {"AddressOfWrongLength",
       DnsBuilder().header(kResponse, 0, 1).name("x.example").recordTail(kTypeA, {192, 0, 2}),
       {}},
      {"TruncatedRecord",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .name("x.example")
           .raw({0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 192, 0}),
       {}},
      {"PointerToItself",
       DnsBuilder().header(kResponse, 0, 1).raw({0xC0, 12}).recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
      {"PointerForward",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .raw({0xC0, 30})
           .recordTail(kTypeA, {192, 0, 2, 1})
           .name("later.example"),
       {}},
      {"PointerLoopThroughTwoNames",
       // The question (12) is "b" then a pointer to the answer's owner (20),
       // which is "a" then a pointer back to the question.
       DnsBuilder()
           .header(kResponse, 1, 1)
           .raw({1, 'b', 0xC0, 20, 0, 1, 0, 1})
           .raw({1, 'a', 0xC0, 12})
           .recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
      {"LabelOverSixtyThreeBytes",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .name(std::string(64, 'x') + ".example")
           .recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
      {"NameOverTwoHundredFiftyFiveBytes",
       DnsBuilder()
           .header(kResponse, 0, 1)
           .name(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                 "." + std::string(63, 'd'))
           .recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
      {"ReservedLabelKind",
       DnsBuilder().header(kResponse, 0, 1).raw({0x41, 'x', 0}).recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
      {"PointerTargetPastItsRecord",
       // The PTR target is a pointer whose second byte lies past the record.
       DnsBuilder()
           .header(kResponse, 0, 1)
           .name("1.2.0.192.in-addr.arpa")
           .recordTail(kTypePtr, {0xC0})
           .raw({12}),
       {}},
      {"RootNameNamesNothing",
       DnsBuilder().header(kResponse, 0, 1).raw({0}).recordTail(kTypeA, {192, 0, 2, 1}),
       {}},
  };
}

// Adds nothing but the parameter type, which lets both tables share one test body.
class DnsMessageReads : public ::testing::TestWithParam<DnsCase> {};

TEST_P(DnsMessageReads, LearnsExactlyTheExpectedPairs) {
  // Comparing whole vectors makes a surplus, repeated or reordered pair fail as surely as a
  // missing one.
  EXPECT_EQ(readAll(GetParam().message.bytes()), GetParam().expected);
}

// ValuesIn copies the rows, so the temporary vector may go. The lambda turns the label into the
// last part of the test's name.
INSTANTIATE_TEST_SUITE_P(WellFormed, DnsMessageReads, ::testing::ValuesIn(wellFormed()),
                         [](const auto& info) { return info.param.label; });
// Its own prefix keeps this table's test names apart from those of the other.
INSTANTIATE_TEST_SUITE_P(Malformed, DnsMessageReads, ::testing::ValuesIn(givingNothing()),
                         [](const auto& info) { return info.param.label; });

// The address record comes last, so no cut of this answer holds a pair, and
// none may read past its end (the sanitizers watch).
TEST(DnsMessageCuts, AnswerCutAnywhereGivesNothing) {
  // bytes() refers into the temporary builder, which dies at the end of this statement, so plain
  // auto has to take a copy here; a reference would dangle.
  const auto whole = DnsBuilder()
                         .header(kResponse, 1, 2)
                         .question("www.example.org")
                         .cname("www.example.org", "edge.example.net")
                         .a("edge.example.net", "198.51.100.9")
                         .bytes();
  // Starts at 0, the empty message, and stops one byte short of the whole, which is checked
  // separately below.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    // A vector of its own for each cut puts the end of the data at the end of an allocation. A
    // shorter span over the whole answer would hide an overread, since the bytes behind it are
    // valid memory.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
    EXPECT_EQ(readAll(cut), Learned{}) << "cut at " << length;
  }
  // Shows that the empty results above come from the cuts and not from an answer that never gave a
  // pair. The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(readAll(whole), (Learned{{"198.51.100.9", "www.example.org"}}));
}

// A round-robin set of many addresses, the alias that names them all last,
// and a counted record cut off after them: every address is learned, in the
// order the records came, whatever number the reader keeps at hand.
TEST(DnsMessageLargeAnswers, EveryAddressOfALongSetIsNamed) {
  for (const int addresses : {1, 15, 16, 17, 40}) {
    DnsBuilder message;
    message.header(kResponse, 1, static_cast<std::uint16_t>(addresses + 2))
        .question("pool.example.org");
    Learned expected;
    for (int i = 0; i < addresses; ++i) {
      const std::string address = "198.51.100." + std::to_string(i + 1);
      message.a("rr.cdn.example.net", address);
      expected.emplace_back(address, "pool.example.org");
    }
    message.cname("pool.example.org", "rr.cdn.example.net");
    message.raw({0});  // the promised last record: its owner alone
    EXPECT_EQ(readAll(message.bytes()), expected) << addresses << " addresses";
  }
}

}  // namespace
}  // namespace hostloom::names::testing
