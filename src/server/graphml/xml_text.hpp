#pragma once
// Text as XML 1.0 character data, fit for element content and for quoted
// attribute values alike: &, <, >, " and ' become entity references; tab,
// line feed and carriage return become character references, so a reader
// gets them back rather than spaces or normalised line ends; every other
// character XML 1.0 forbids (the other control bytes, U+FFFE, U+FFFF) and
// every byte that is not part of valid UTF-8 becomes U+FFFD.
#include <cstddef>
#include <string_view>

namespace hostloom::server::graphml {

// The most bytes the escaped form of `textSize` bytes can take: "&quot;".
constexpr std::size_t maxXmlTextSize(std::size_t textSize) {
  return 6 * textSize;
}

// Writes the escaped form of `text` at `out`, which has room for
// maxXmlTextSize(text.size()) bytes. Returns the end of what was written.
char* writeXmlText(char* out, std::string_view text);

}  // namespace hostloom::server::graphml
