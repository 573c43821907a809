#pragma once
// Windows speaks UTF-16; the log and everything we show speak UTF-8.
#include <windows.h>

#include <string>
#include <string_view>

namespace hostloom::app::windows {

std::string toUtf8(std::wstring_view text);
std::wstring toWide(std::string_view utf8);

// The system's description of an error code, without the line break
// FormatMessage ends it with; "error N" when the system has none.
std::string errorText(DWORD code);

}  // namespace hostloom::app::windows
