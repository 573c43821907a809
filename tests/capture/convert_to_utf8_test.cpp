/*
 * Checks that text is read byte by byte as Windows-1252 and comes out as UTF-8, first with chosen
 * inputs and their exact results, then with a sweep over all 256 byte values that checks only the
 * form of the output.
 */
#include "capture/convert_to_utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hostloom::capture {
namespace {

// Input and expected text are std::string rather than C strings, so that a zero byte inside them
// is kept.
struct ByteCase {
  const char* name;
  std::string input;
  std::string expected;
};

class ConvertToUtf8Test : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ConvertToUtf8Test, DecodesEachByteAsWindows1252) {
  EXPECT_EQ(convertToUTF8(GetParam().input), GetParam().expected);
}

// Bytes to which Windows-1252 assigns no character are expected to become U+FFFD instead of being
// dropped, so one input byte still gives one character.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ConvertToUtf8Test,
    ::testing::Values(
        ByteCase{"Ascii", "Intel(R) Ethernet", "Intel(R) Ethernet"}, ByteCase{"Empty", "", ""},
        ByteCase{"EuroSign", "\x80", "\u20ac"}, ByteCase{"RightSingleQuote", "\x92", "\u2019"},
        ByteCase{"TradeMark", "Wi-Fi\x99", "Wi-Fi\u2122"},
        ByteCase{"Registered", "Realtek\xae", "Realtek\u00ae"},
        ByteCase{"YDiaeresisAt9F", "\x9f", "\u0178"}, ByteCase{"NoBreakSpace", "\xa0", "\u00a0"},
        ByteCase{"SmallYDiaeresisAtFF", "\xff", "\u00ff"},
        ByteCase{"Undefined81", "\x81", "\ufffd"}, ByteCase{"Undefined8D", "\x8d", "\ufffd"},
        ByteCase{"Undefined8F", "\x8f", "\ufffd"}, ByteCase{"Undefined90", "\x90", "\ufffd"},
        ByteCase{"Undefined9D", "\x9d", "\ufffd"},
        // Text that happens to be UTF-8 already is still read byte by byte.
        ByteCase{"Utf8InputDecodedByteByByte", "caf\xc3\xa9", "caf\u00c3\u00a9"},
        ByteCase{"ZeroByteKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

TEST(ConvertToUtf8, EveryByteYieldsWellFormedUtf8) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string decoded = convertToUTF8(all);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < decoded.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(decoded[i]);
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xEF begin four-byte forms,
    // which no character of this code page needs.
    ASSERT_TRUE(lead < 0x80 || (lead >= 0xC2 && lead <= 0xEF)) << "bad lead byte at " << i;
    // The euro sign, for example, is E2 82 AC: its lead is not below 0xE0, so the length is 3 and
    // two continuation bytes are checked.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    ASSERT_LE(i + length, decoded.size());
    for (std::size_t k = 1; k < length; ++k) {
      ASSERT_EQ(static_cast<unsigned char>(decoded[i + k]) & 0xC0, 0x80) << "at " << i;
    }
    i += length;
  }
  EXPECT_EQ(characters, 256u);
}

}  // namespace
}  // namespace hostloom::capture
