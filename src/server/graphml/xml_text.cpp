/*
 * Escapes text with a 256-entry table that sorts each byte into plain copy, reference, replacement
 * or start of a multi-byte sequence. The output space is not checked, so no case may write more
 * than six bytes per byte read, the figure maxXmlTextSize reserves. Malformed input is replaced
 * rather than reported.
 */
#include "server/graphml/xml_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "server/json/utf8_sequence.hpp"

namespace hostloom::server::graphml {
namespace {

enum class ByteKind : std::uint8_t { plain, escaped, forbidden, multiByte };

constexpr std::array<ByteKind, 256> makeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  // Bytes that no loop sets stay plain, the zero value. The escaped loop must come after this one:
  // tab, line feed and carriage return lie below 0x20 and would otherwise end up forbidden.
  for (int byte = 0; byte < 0x20; ++byte) kinds[byte] = ByteKind::forbidden;
  for (const unsigned char byte : {'\t', '\n', '\r', '&', '<', '>', '"', '\''}) {
    kinds[byte] = ByteKind::escaped;
  }
  for (int byte = 0x80; byte < 256; ++byte) kinds[byte] = ByteKind::multiByte;
  return kinds;
}
constexpr std::array<ByteKind, 256> kByteKinds = makeByteKinds();

template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
  // N counts the terminating zero, which is not copied: a literal of five characters has N = 6.
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

char* writeReference(char* out, unsigned char byte) {
  switch (byte) {
    case '&':
      return put(out, "&amp;");
    case '<':
      return put(out, "&lt;");
    case '>':
      return put(out, "&gt;");
    case '"':
      return put(out, "&quot;");
    case '\'':
      return put(out, "&apos;");
    case '\t':
      return put(out, "&#9;");
    case '\n':
      return put(out, "&#10;");
    default:
      // Of the escaped bytes only carriage return is left here; another byte marked escaped in the
      // table would need its own case.
      return put(out, "&#13;");
  }
}

char* writeReplacement(char* out) {
  return put(out, "\xEF\xBF\xBD");
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML characters.
bool isNonCharacter(const unsigned char* p, std::size_t length) {
  return length == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

}  // namespace

char* writeXmlText(char* out, std::string_view text) {
  // Unsigned, so that bytes from 0x80 up index the table at 128 to 255 and not at negative
  // positions.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    switch (kByteKinds[*p]) {
      case ByteKind::plain:
        *out++ = static_cast<char>(*p++);
        break;
      case ByteKind::escaped:
        out = writeReference(out, *p++);
        break;
      case ByteKind::forbidden:
        out = writeReplacement(out);
        ++p;
        break;
      case ByteKind::multiByte: {
        const std::size_t length = json::utf8SequenceLength(p, end);
        if (length == 0 || isNonCharacter(p, length)) {
          out = writeReplacement(out);
          // A bad byte is skipped alone and decoding resumes at the next one; U+FFFE is skipped
          // whole, its three bytes becoming one U+FFFD.
          p += length == 0 ? 1 : length;
          break;
        }
        std::memcpy(out, p, length);
        out += length;
        p += length;
        break;
      }
    }
  }
  return out;
}

}  // namespace hostloom::server::graphml
