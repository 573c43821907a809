#include "server/json/escaped_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "server/json/utf8_sequence.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace hostloom::server::json {
namespace {

enum class ByteKind : std::uint8_t { plain, escaped, multiByte };

constexpr std::array<ByteKind, 256> makeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&') {
      kinds[byte] = ByteKind::escaped;
    } else if (byte >= 0x80) {
      kinds[byte] = ByteKind::multiByte;
    }
  }
  return kinds;
}
constexpr std::array<ByteKind, 256> kByteKinds = makeByteKinds();

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - kOnes) & ~word & kHighBits;
}

// Nonzero when any of the eight bytes is not plain. Pairs of special
// characters one bit apart share a test: '"' and '&' (0x22, 0x26), '<' and '>'
// (0x3C, 0x3E).
constexpr std::uint64_t specialBytes(std::uint64_t word) {
  const std::uint64_t belowSpaceOrHigh =
      ((word - kOnes * 0x20) & ~word & kHighBits) | (word & kHighBits);
  return belowSpaceOrHigh | zeroBytes((word | kOnes * 0x04) ^ (kOnes * 0x26)) |
         zeroBytes((word | kOnes * 0x02) ^ (kOnes * 0x3E)) | zeroBytes(word ^ (kOnes * '\\'));
}

// Index of the lowest byte whose high bit is set in `flags`.
std::size_t firstFlaggedByte(std::uint64_t flags) {
  static_assert(std::endian::native == std::endian::little, "bytes are numbered from the low end");
  return static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
}

#ifdef __SSE2__
// One bit per byte of the block, set where the byte is not plain. As signed
// bytes, those below 0x20 and those from 0x80 up are all less than 0x20.
unsigned specialBytes(__m128i block) {
  const __m128i controlOrHigh = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
  const __m128i quoteOrAmpersand =
      _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
  const __m128i lessOrGreater =
      _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
  const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_or_si128(controlOrHigh, quoteOrAmpersand), _mm_or_si128(lessOrGreater, backslash))));
}
#endif

static_assert(specialBytes(0x6162636465666768ull) == 0);  // "abcdefgh"
static_assert(specialBytes(0x6162636465666722ull) != 0);  // a quote
static_assert(specialBytes(0x2324252728293d3full) == 0);  // neighbours of the paired characters
static_assert(specialBytes(0x616263646566677full) == 0);  // DEL stays plain

char* writeAsciiEscape(char* out, unsigned char byte) {
  char named = 0;
  switch (byte) {
    case '"':
      named = '"';
      break;
    case '\\':
      named = '\\';
      break;
    case '\b':
      named = 'b';
      break;
    case '\f':
      named = 'f';
      break;
    case '\n':
      named = 'n';
      break;
    case '\r':
      named = 'r';
      break;
    case '\t':
      named = 't';
      break;
    default:
      break;
  }
  if (named != 0) {
    out[0] = '\\';
    out[1] = named;
    return out + 2;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  std::memcpy(out, escape, sizeof escape);
  return out + sizeof escape;
}

bool isLineOrParagraphSeparator(const unsigned char* p) {
  return p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

char* putEscape(char* out, const char (&escape)[7]) {
  std::memcpy(out, escape, 6);
  return out + 6;
}

// Writes the character that starts at `p`, which is not plain: an escape,
// a multi-byte sequence, or a replacement. Advances `p` past it. Kept out of
// line so the scanning loops stay small.
[[gnu::noinline]] char* writeSpecialCharacter(char* out, const unsigned char*& p,
                                              const unsigned char* end) {
  if (kByteKinds[*p] == ByteKind::escaped) return writeAsciiEscape(out, *p++);
  const std::size_t length = utf8SequenceLength(p, end);
  if (length == 0) {
    ++p;
    return putEscape(out, "\\ufffd");
  }
  if (length == 3 && isLineOrParagraphSeparator(p)) {
    const bool lineSeparator = p[2] == 0xA8;
    p += 3;
    return putEscape(out, lineSeparator ? "\\u2028" : "\\u2029");
  }
  std::memcpy(out, p, length);
  p += length;
  return out + length;
}

}  // namespace

char* writeEscapedText(char* out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Whole blocks are copied ahead of the check: `out` has room for six bytes
  // per byte still to come, so a block's worth past the cursor is always
  // there. Only the bytes found plain are kept.
  //
  // A text of at least one block ends with one more block that overlaps
  // bytes already written. If it is all plain, so were they, and they went
  // out one for one: the block can be written over them.
#ifdef __SSE2__
  if (end - p >= 16) {
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
      const unsigned special = specialBytes(block);
      if (special == 0) {
        p += 16;
        out += 16;
        continue;
      }
      const auto plain = static_cast<std::size_t>(__builtin_ctz(special));
      p += plain;
      out = writeSpecialCharacter(out + plain, p, end);
    }
    const auto tail = static_cast<std::size_t>(end - p);
    if (tail == 0) return out;
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    if (specialBytes(last) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out - (16 - tail)), last);
      return out + tail;
    }
  }
#endif
  if (end - p >= 8) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      std::memcpy(out, &word, 8);
      const std::uint64_t special = specialBytes(word);
      if (special == 0) {
        p += 8;
        out += 8;
        continue;
      }
      // The lowest flagged byte is exact; only bytes above it can be false alarms.
      const std::size_t plain = firstFlaggedByte(special);
      p += plain;
      out = writeSpecialCharacter(out + plain, p, end);
    }
    const auto tail = static_cast<std::size_t>(end - p);
    if (tail == 0) return out;
    std::uint64_t last;
    std::memcpy(&last, end - 8, 8);
    if (specialBytes(last) == 0) {
      std::memcpy(out - (8 - tail), &last, 8);
      return out + tail;
    }
  }
  while (p < end) {
    if (kByteKinds[*p] == ByteKind::plain) {
      *out++ = static_cast<char>(*p++);
    } else {
      out = writeSpecialCharacter(out, p, end);
    }
  }
  return out;
}

}  // namespace hostloom::server::json
