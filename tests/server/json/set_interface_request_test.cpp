/*
 * Checks how a set-interface request body is turned into an interface name, and which bodies are
 * refused with what error. Three tables of bodies, for choosing the member, for failures and for
 * unescaping, run through one parameterised test. Separate tests then cover the nesting limit, the
 * exact error texts and a round trip through the message writer's appendString. The rules they fix
 * are that the body is an object or null, that key case does not matter, that the last non-null
 * value wins and that anything after the first JSON value is ignored.
 */
#include "server/json/set_interface_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/json/message_writer.hpp"

namespace hostloom::server::json {
namespace {

using namespace std::string_literals;

// One body and its expected outcome. An accepted body may still have an empty name, so `ok` and
// `interface` are separate facts.
struct BodyCase {
  const char* name;
  std::string body;
  bool ok;
  std::string interface;  // expected when ok
};

BodyCase accepts(const char* name, std::string body, std::string interface) {
  return {name, std::move(body), true, std::move(interface)};
}

// The empty name only fills the field; the test does not compare it for a refused body.
BodyCase refuses(const char* name, std::string body) {
  return {name, std::move(body), false, ""};
}

class SetInterfaceBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(SetInterfaceBodies, ReadAsExpected) {
  const BodyCase& c = GetParam();
  const Result<SetInterfaceRequest> request = readSetInterfaceRequest(c.body);
  // Stops the test on a mismatch, so the value is not read from a failed result. The message
  // prints the side that the result does hold.
  ASSERT_EQ(request.ok(), c.ok) << (request ? request->Interface : request.error());
  if (c.ok) {
    EXPECT_EQ(request->Interface, c.interface);
  } else {
    // Only some error text is required here; the exact wording is checked for a few bodies in
    // FailureDescribesTheFault.
    EXPECT_NE(request.error(), "");
  }
}

// Expected once for each invalid raw byte and once for each surrogate escape without its partner.
const std::string kReplacement = "\uFFFD";

// A missing key, a null member and a null body are all accepted and give an empty name. Position
// decides between repeated keys, not exact spelling: "A" under interface followed by "B" under
// INTERFACE gives "B". A later null leaves the earlier value in place. Case folding does not reach
// the dotless ı, so that key is ignored. Bytes after the first complete value are not examined,
// even if they are not JSON.
INSTANTIATE_TEST_SUITE_P(
    Selection, SetInterfaceBodies,
    testing::Values(
        accepts("ExactKey", R"({"interface":"Example Wireless Adapter"})",
                "Example Wireless Adapter"),
        accepts("UpperCaseKey", R"({"INTERFACE":"Example Wireless Adapter"})",
                "Example Wireless Adapter"),
        accepts("MixedCaseKey", R"({"InterFace":"eth0"})", "eth0"),
        accepts("EscapedKey", R"({"\u0069nterface":"eth0"})", "eth0"),
        accepts("OtherKeyOnly", R"({"iface":"Example Wireless Adapter"})", ""),
        accepts("EmptyObject", "{}", ""), accepts("NullBody", "null", ""),
        accepts("NullMember", R"({"interface":null})", ""),
        accepts("LastOccurrenceWins", R"({"interface":"A","interface":"B"})", "B"),
        accepts("NullKeepsEarlierValue", R"({"interface":"A","interface":null})", "A"),
        accepts("LaterFoldedKeyWinsOverExact", R"({"interface":"A","INTERFACE":"B"})", "B"),
        accepts("LaterExactKeyWinsOverFolded", R"({"Interface":"A","interface":"B"})", "B"),
        accepts("SimilarKeysIgnored", R"({"interfaces":"A","interfac":"B","ınterface":"C"})", ""),
        accepts("SpacesKept", R"({"interface":" eth0 "})", " eth0 "),
        accepts("CaseOfValueKept", R"({"interface":"ETH0"})", "ETH0"),
        accepts("WhitespaceAroundTokens", " \t\r\n{ \"interface\" :\n\"eth0\" ,\"x\" : 1 }\n",
                "eth0"),
        accepts("TrailingJson", R"({"interface":"A"}{"interface":"B"})", "A"),
        accepts("TrailingNonJson", "{\"interface\":\"A\"}\xFF garbage ]]", "A"),
        accepts("TrailingAfterNull", "null]]", ""),
        accepts("SkippedValuesOfEveryKind",
                R"({"a":[1,-0,0.5,-1.5e+3,2E-2,true,false,null,"s",{}],"b":{"c":{"d":[]}},)"
                R"("interface":"eth0","e":"\u00e9"})",
                "eth0")),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Members that are skipped must still be valid JSON: 01 under "x" refuses the body although the
// interface member is good. Likewise, a good name does not rescue a body that later has a wrong
// type, a trailing comma or no closing brace. Null is the only body other than an object that is
// accepted, so an array holding a valid object is refused.
INSTANTIATE_TEST_SUITE_P(
    Failures, SetInterfaceBodies,
    testing::Values(
        refuses("EmptyBody", ""), refuses("WhitespaceOnly", " \t\r\n"),
        refuses("StringBody", R"("eth0")"), refuses("NumberBody", "5"), refuses("TrueBody", "true"),
        refuses("ArrayBody", R"([{"interface":"eth0"}])"),
        refuses("NumberMember", R"({"interface":5})"),
        refuses("BooleanMember", R"({"interface":false})"),
        refuses("ObjectMember", R"({"interface":{"name":"eth0"}})"),
        refuses("ArrayMember", R"({"interface":["eth0"]})"),
        refuses("WrongTypeAfterGoodValue", R"({"interface":"A","INTERFACE":1})"),
        refuses("EndsInsideObject", R"({"interface":"A")"),
        refuses("EndsInsideString", R"({"interface":"A)"),
        refuses("EndsInsideEscape", R"({"interface":"\u00)"),
        refuses("EndsAfterColon", R"({"interface":)"), refuses("EndsInsideLiteral", "nul"),
        refuses("MisspelledNull", "nulL"), refuses("TrailingComma", R"({"interface":"A",})"),
        refuses("MissingColon", R"({"interface" "A"})"),
        refuses("MissingComma", R"({"interface":"A" "x":1})"),
        refuses("SingleQuotes", "{'interface':'A'}"), refuses("BareKey", "{interface:\"A\"}"),
        refuses("RawControlInString", "{\"interface\":\"a\tb\"}"),
        refuses("UnknownEscape", R"({"interface":"\q"})"),
        refuses("BadHexInEscape", R"({"interface":"\u12g4"})"), refuses("NotAValue", "<html>"),
        refuses("SkippedLeadingZero", R"({"x":01,"interface":"A"})"),
        refuses("SkippedBareMinus", R"({"x":-,"interface":"A"})"),
        refuses("SkippedFractionWithoutDigits", R"({"x":1.,"interface":"A"})"),
        refuses("SkippedExponentWithoutDigits", R"({"x":1e+,"interface":"A"})"),
        refuses("SkippedPlusSign", R"({"x":+1,"interface":"A"})"),
        refuses("SkippedArrayTrailingComma", R"({"x":[1,],"interface":"A"})"),
        refuses("SkippedObjectWithoutValue", R"({"x":{"y"},"interface":"A"})"),
        refuses("SkippedMismatchedBrackets", R"({"x":[1},"interface":"A"})"),
        refuses("SkippedTruncatedLiteral", R"({"x":tru,"interface":"A"})"),
        refuses("SkippedBadStringEscape", R"({"x":"\x","interface":"A"})"),
        refuses("SkippedUnclosedArray", R"({"x":[[[)")),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// A high and a low surrogate escape combine into one character: d83d and de00 give U+1F600. A high
// one without a low one after it becomes U+FFFD, and the next escape is read afresh, so d83d d83d
// de00 gives U+FFFD and then U+1F600. Raw invalid bytes are replaced one by one, as the writer
// does. The s suffix on the NUL case keeps the byte after it.
INSTANTIATE_TEST_SUITE_P(
    Unescaping, SetInterfaceBodies,
    testing::Values(
        accepts("EveryShortEscape", R"({"interface":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t"),
        accepts("UnicodeEscapes", R"({"interface":"\u0041\u00e9\u20AC\u003c"})", "Aé€<"),
        accepts("EscapedNulByte", R"({"interface":"a\u0000b"})", "a\0b"s),
        accepts("SurrogatePair", R"({"interface":"\ud83d\ude00"})", "\U0001F600"),
        accepts("SurrogatePairUpperCaseHex", R"({"interface":"\uD83D\uDE00"})", "\U0001F600"),
        accepts("LoneHighSurrogateAtEnd", R"({"interface":"\ud83d"})", kReplacement),
        accepts("LoneHighSurrogateBeforeText", R"({"interface":"\ud83dx"})", kReplacement + "x"),
        accepts("HighSurrogateBeforeOtherEscape", R"({"interface":"\ud83d\u0041"})",
                kReplacement + "A"),
        accepts("TwoHighSurrogatesThenLow", R"({"interface":"\ud83d\ud83d\ude00"})",
                kReplacement + "\U0001F600"),
        accepts("LoneLowSurrogate", R"({"interface":"\ude00"})", kReplacement),
        accepts("RawUtf8Kept", "{\"interface\":\"R\xC3\xA9seau \xF0\x9F\x98\x80\"}",
                "Réseau \U0001F600"),
        accepts("RawInvalidByte",
                "{\"interface\":\"a\xFF"
                "b\"}",
                "a" + kReplacement + "b"),
        accepts("RawTruncatedSequence", "{\"interface\":\"\xE2\x82\"}",
                kReplacement + kReplacement),
        accepts("RawEncodedSurrogate", "{\"interface\":\"\xED\xA0\x80\"}",
                kReplacement + kReplacement + kReplacement),
        accepts("RawOverlong", "{\"interface\":\"\xC0\xAF\"}", kReplacement + kReplacement),
        accepts("RawDeleteKept", "{\"interface\":\"\x7F\"}", "\x7F")),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Builds arrays inside each other: a depth of 2 gives [[]].
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 10000 arrays inside the body's object are still accepted. The member after them shows that the
// reader finds its place again once the skipped value ends.
TEST(SetInterfaceRequestReader, SkipsDeeplyNestedValueWithinLimit) {
  const auto request = readSetInterfaceRequest("{\"x\":" + nested(10000) + ",\"interface\":\"A\"}");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->Interface, "A");
}

TEST(SetInterfaceRequestReader, RefusesNestingBeyondLimitWithoutExhaustingStack) {
  // One level more than the accepted case. The brackets are balanced and the object is closed, so
  // depth is the only reason to refuse it.
  EXPECT_FALSE(readSetInterfaceRequest("{\"x\":" + nested(10001) + "}"));
  // A million unclosed brackets, first as a member and then as the body itself. A reader that
  // recursed for each bracket without a limit could run out of stack before it reached the end.
  EXPECT_FALSE(readSetInterfaceRequest("{\"x\":" + std::string(1'000'000, '[')));
  EXPECT_FALSE(readSetInterfaceRequest(std::string(1'000'000, '[')));
}

// These texts are compared exactly, so rewording an error means changing them here.
TEST(SetInterfaceRequestReader, FailureDescribesTheFault) {
  EXPECT_EQ(readSetInterfaceRequest("").error(), "empty request body");
  EXPECT_EQ(readSetInterfaceRequest("{\"interface\":").error(), "unexpected end of JSON input");
  EXPECT_EQ(readSetInterfaceRequest("{\"interface\":5}").error(),
            "cannot read a number into the string field Interface (key \"interface\")");
  EXPECT_EQ(readSetInterfaceRequest("[]").error(),
            "cannot read an array into the set-interface request object");
  // Offsets count from zero. The 0 is already a complete number, so the 1 at offset 6 stands where
  // a comma or closing brace is due.
  EXPECT_EQ(readSetInterfaceRequest("{\"x\":01}").error(),
            "invalid character '1' at offset 6 after object key:value pair");
}

// What the server writes, a page could send back: the written text of any
// string reads back as that string, with each invalid byte as U+FFFD.
TEST(SetInterfaceRequestReader, WrittenStringsReadBack) {
  // The two columns differ only in the last row, where FF, E2 and 82 are each invalid and each
  // come back as one U+FFFD.
  const struct {
    std::string written;
    std::string readBack;
  } cases[] = {
      {"Example Ethernet Adapter", "Example Ethernet Adapter"},
      {"<&> \"quoted\" back\\slash", "<&> \"quoted\" back\\slash"},
      {"\x01\b\f\n\r\t\x1f\x7f", "\x01\b\f\n\r\t\x1f\x7f"},
      {"\u2028\u2029 Réseau \U0001F600", "\u2028\u2029 Réseau \U0001F600"},
      {"a\xFF"
       "b\xE2\x82",
       "a" + kReplacement + "b" + kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    std::string body = "{\"interface\":";
    // appendString adds the quotes, so the surrounding text must not have any of its own around
    // the value.
    appendString(body, c.written);
    body += "}";
    const auto request = readSetInterfaceRequest(body);
    ASSERT_TRUE(request) << body;
    EXPECT_EQ(request->Interface, c.readBack) << body;
  }
}

}  // namespace
}  // namespace hostloom::server::json
