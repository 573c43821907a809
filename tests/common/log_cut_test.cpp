/*
 * Checks `cutForLog` through a table of texts and the exact form each takes in the log. A text of
 * up to 256 bytes comes back unchanged; a longer one keeps its start and gains a note with the
 * byte length of the whole. The table concentrates on the bytes around the limit, where a UTF-8
 * character may straddle the cut.
 */
#include "common/log_cut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hostloom {
namespace {

struct CutCase {
  const char* name;
  std::string text;
  std::string logged;
};

class CutForLogTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutForLogTest, KeepsAtMostTheLimitAndSaysHowLongTheWholeWas) {
  EXPECT_EQ(cutForLog(GetParam().text), GetParam().logged);
}

const std::string kEuro = "\xE2\x82\xAC";       // three bytes
const std::string kEmoji = "\xF0\x9F\x94\xB4";  // four bytes
const std::string kStray = "\x80\x80\x80\x80";  // continuation bytes only

// With 255 letters, byte 256 would be the first of the euro sign's three, so the cut moves back to
// 255; the whole is 255 + 3 + 4 = 262 bytes. With 253 letters the euro sign ends exactly at 256
// and stays, while the four-byte character would end at 257 and goes.
INSTANTIATE_TEST_SUITE_P(
    Values, CutForLogTest,
    ::testing::Values(CutCase{"Empty", "", ""}, CutCase{"Short", "eth0", "eth0"},
                      CutCase{"ExactlyTheLimit", std::string(256, 'a'), std::string(256, 'a')},
                      CutCase{"OneByteOver", std::string(257, 'a'),
                              std::string(256, 'a') + "...(cut, 257 bytes)"},
                      CutCase{"SixtyFiveKilobytes", std::string(65536, 'x'),
                              std::string(256, 'x') + "...(cut, 65536 bytes)"},
                      // 255 ASCII bytes, then a character the limit would split.
                      CutCase{"ThreeByteCharacterAcrossTheLimit",
                              std::string(255, 'a') + kEuro + "tail",
                              std::string(255, 'a') + "...(cut, 262 bytes)"},
                      CutCase{"FourByteCharacterAcrossTheLimit",
                              std::string(253, 'a') + kEmoji + "tail",
                              std::string(253, 'a') + "...(cut, 261 bytes)"},
                      CutCase{"CharacterEndingAtTheLimit", std::string(253, 'a') + kEuro + "tail",
                              std::string(253, 'a') + kEuro + "...(cut, 260 bytes)"},
                      // Not UTF-8: no character to keep whole, so the limit holds as is.
                      CutCase{"ContinuationBytesOnly", std::string(255, 'a') + kStray,
                              std::string(255, 'a') + "\x80...(cut, 259 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit counts only the kept text: three bytes stay, and the note comes on top of them.
TEST(CutForLogLimitTest, TakesALimitOfItsOwn) {
  EXPECT_EQ(cutForLog("abcdef", 3), "abc...(cut, 6 bytes)");
}

}  // namespace
}  // namespace hostloom
