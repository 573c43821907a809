#pragma once
// The body of a JSON string as the page receives it: escapes for quote,
// backslash and control bytes, for <, > and & so the text is safe inside a
// page, for U+2028 and U+2029 which end a line in JavaScript, and U+FFFD for
// each byte that is not part of valid UTF-8. Everything else goes out as is.
#include <cstddef>
#include <string_view>

namespace hostloom::server::json {

// The most bytes the escaped body of `textSize` bytes can take: six per byte.
constexpr std::size_t maxEscapedSize(std::size_t textSize) {
  return 6 * textSize;
}

// Writes the escaped body of `text`, without quotes, at `out`, which has room
// for maxEscapedSize(text.size()) bytes. Returns the end of what was written.
char* writeEscapedText(char* out, std::string_view text);

}  // namespace hostloom::server::json
