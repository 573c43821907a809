/*
 * Pins down how a byte cursor behaves at and beyond the end of its bytes. Reads fill whatever is
 * missing with zeros, while skips and copies that do not fit are refused whole. Narrowing the
 * range can only take bytes away, and offsets count from the current position, not from the start
 * of the buffer.
 */
#include "decode/byte_cursor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace hostloom::decode {
namespace {

std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int value : values) bytes.push_back(std::byte(value));
  return bytes;
}

TEST(ByteCursor, ReadsBothByteOrders) {
  const auto bytes = bytesOf({0x12, 0x34, 0x56, 0x78});
  const ByteCursor cursor(bytes);
  EXPECT_EQ(cursor.u8(1), 0x34);
  EXPECT_EQ(cursor.be16(0), 0x1234);
  EXPECT_EQ(cursor.le16(0), 0x3412);
  EXPECT_EQ(cursor.be32(0), 0x12345678u);
  EXPECT_EQ(cursor.le32(0), 0x78563412u);
}

TEST(ByteCursor, ReadsPastTheEndGiveZero) {
  const auto bytes = bytesOf({0x12, 0x34, 0x56});
  const ByteCursor cursor(bytes);
  EXPECT_EQ(cursor.u8(3), 0);
  EXPECT_EQ(cursor.be16(2), 0x5600);  // the byte that is there, then nothing
  EXPECT_EQ(cursor.be32(0), 0x12345600u);
  // Adding a width to this offset wraps round to 0, so a bounds check that adds before comparing
  // would let the read through.
  EXPECT_EQ(cursor.u8(SIZE_MAX), 0);
}

TEST(ByteCursor, SkipPastTheEndFailsWithoutMoving) {
  const auto bytes = bytesOf({1, 2, 3});
  ByteCursor cursor(bytes);
  EXPECT_FALSE(cursor.skip(4));
  EXPECT_EQ(cursor.remaining(), 3u);
  EXPECT_TRUE(cursor.skip(3));
  EXPECT_TRUE(cursor.empty());
  EXPECT_FALSE(cursor.skip(SIZE_MAX));
}

TEST(ByteCursor, CopyNeedsEveryByte) {
  const auto bytes = bytesOf({1, 2, 3, 4, 5});
  const ByteCursor cursor(bytes);
  std::array<std::uint8_t, 4> out{9, 9, 9, 9};
  // Three bytes lie from offset 2 on and four are needed, so nothing is copied, not even the part
  // that is there.
  EXPECT_FALSE(cursor.copy(2, out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_FALSE(cursor.copy(SIZE_MAX, out));
  EXPECT_TRUE(cursor.copy(1, out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{2, 3, 4, 5}));
}

TEST(ByteCursor, LimitOnlyShrinks) {
  const auto bytes = bytesOf({1, 2, 3, 4, 5, 6});
  ByteCursor cursor(bytes);
  cursor.skip(1);
  cursor.limit(10);
  EXPECT_EQ(cursor.remaining(), 5u);
  cursor.limit(2);
  EXPECT_EQ(cursor.remaining(), 2u);
  // Bytes 2 and 3 remain; offset 2 would be byte 4, which exists in the buffer but lies beyond the
  // limit.
  EXPECT_EQ(cursor.u8(2), 0);
}

TEST(ByteCursor, DropTailNeverPassesThePosition) {
  const auto bytes = bytesOf({1, 2, 3, 4, 5, 6});
  ByteCursor cursor(bytes);
  cursor.skip(2);
  cursor.dropTail(1);
  EXPECT_EQ(cursor.remaining(), 3u);
  // Three bytes are left, so dropping ten empties the cursor instead of putting its end before its
  // position.
  cursor.dropTail(10);
  EXPECT_TRUE(cursor.empty());
}

TEST(ByteCursor, EmptySpanReadsNothing) {
  ByteCursor cursor;
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(cursor.be32(0), 0u);
  EXPECT_FALSE(cursor.skip(1));
}

}  // namespace
}  // namespace hostloom::decode
