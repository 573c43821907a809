#pragma once
// Recognises one well-formed UTF-8 sequence. Overlong forms, encoded
// surrogates and code points above U+10FFFF are not well-formed. A byte that
// does not begin a well-formed sequence counts as invalid on its own, so the
// caller replaces it and looks at the next byte afresh.
#include <cstddef>

namespace hostloom::server::json {

// Length of the well-formed sequence at `p`, or 0 if there is none. `p` < `end`.
inline std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const auto available = static_cast<std::size_t>(end - p);
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  auto continuation = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  if (lead < 0xC2) return 0;  // stray continuation byte or overlong two-byte form
  if (lead < 0xE0) return available >= 2 && continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3) return 0;
    // The second byte's range excludes overlongs (E0) and surrogates (ED).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (available < 4) return 0;
    // The second byte's range excludes overlongs (F0) and code points past U+10FFFF (F4).
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

}  // namespace hostloom::server::json
