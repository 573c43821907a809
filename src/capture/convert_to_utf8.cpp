#include "capture/convert_to_utf8.hpp"

#include <array>
#include <cstdint>

namespace hostloom::capture {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 assigns these to 0x80..0x9F; the five holes it leaves
// undefined read as the replacement character.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178,
};

char32_t decodeByte(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Every byte has a mapping, so decoding cannot fail and there is no error
// path to report.
std::string convertToUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char byte : s) appendUtf8(out, decodeByte(static_cast<unsigned char>(byte)));
  return out;
}

}  // namespace hostloom::capture
