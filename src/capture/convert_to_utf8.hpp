#pragma once
// Interface descriptions come from the capture library in the Windows-1252
// code page; everything past discovery works on UTF-8.
#include <string>
#include <string_view>

namespace hostloom::capture {

// Decodes every byte as Windows-1252, whatever the text holds: 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D have no character there and become U+FFFD.
std::string convertToUTF8(std::string_view s);

}  // namespace hostloom::capture
