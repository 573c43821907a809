#pragma once
// The decimal form of an integer, made once and written wherever a message
// repeats it. Up to eight digits are formed in a register and written with
// one store, which a later read of the output never has to wait for.
//
// The integer-to-text routine for text made per edge: the snapshot and delta
// writers, the edge label a drain forms for every journal entry, and the
// node IDs and edge keys beside it (graph/text_forms). The ports and counts
// there are short, and for them it needs no division loop and no call. Text
// made once in a while (log lines, error messages, addresses) uses
// std::to_string or fmt, which say the same more plainly.
#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace hostloom {

class DecimalDigits {
 public:
  // Bytes a write may touch past its start; only `size()` of them are kept.
  static constexpr std::size_t kWriteSize = 24;

  template <std::integral Integer>
  explicit DecimalDigits(Integer value) {
    if (std::cmp_greater_equal(value, 0) && std::cmp_less(value, 100'000'000)) {
      pack(static_cast<std::uint32_t>(value));
    } else {
      size_ =
          static_cast<std::size_t>(std::to_chars(text_, text_ + sizeof text_, value).ptr - text_);
    }
  }

  std::size_t size() const { return size_; }

  // The digits in place, valid while this object lives.
  std::string_view view() const {
    if (packed_ != 0) return {reinterpret_cast<const char*>(&packed_), size_};
    return {text_, size_};
  }

  // Writes the digits at `out`, which has room for kWriteSize bytes.
  char* putInto(char* out) const {
    if (packed_ != 0) {
      std::memcpy(out, &packed_, 8);
    } else {
      std::memcpy(out, text_, sizeof text_);
    }
    return out + size_;
  }

 private:
  // Splits the number into 4-digit, 2-digit and 1-digit lanes with
  // multiplications by reciprocals, the leading digit in the lowest byte.
  void pack(std::uint32_t value) {
    const std::uint64_t quads = value / 10'000 | static_cast<std::uint64_t>(value % 10'000) << 32;
    // x * 5243 >> 19 is x / 100 for every x below 10000.
    const std::uint64_t hundreds = (quads * 5243 >> 19) & 0x0000007F0000007Full;
    const std::uint64_t pairs = hundreds | (quads - hundreds * 100) << 16;
    // x * 103 >> 10 is x / 10 for every x below 100.
    const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000Full;
    const std::uint64_t digits = tens | (pairs - tens * 10) << 8;
    // Leading zeros are the low zero bytes; zero itself keeps one digit.
    const std::size_t leadingZeros =
        digits == 0 ? 7 : static_cast<std::size_t>(__builtin_ctzll(digits)) / 8;
    packed_ = (digits + 0x3030303030303030ull) >> (8 * leadingZeros);
    size_ = 8 - leadingZeros;
  }

  static_assert(std::endian::native == std::endian::little, "the first digit is the lowest byte");

  std::uint64_t packed_ = 0;  // ASCII digits, never 0 once packed; 0 when `text_` holds them
  char text_[kWriteSize] = {};
  std::size_t size_ = 0;
};

}  // namespace hostloom
