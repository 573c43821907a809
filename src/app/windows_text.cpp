/*
 * Converts text between UTF-16 and UTF-8 by calling the Win32 converter twice, first for the
 * length and then to fill a string of exactly that length; errorText sends the system's message
 * through toUtf8.
 */
#include "app/windows_text.hpp"

#include <fmt/format.h>

#include <memory>

namespace hostloom::app::windows {

std::string toUtf8(std::wstring_view text) {
  // The converter treats a length of 0 as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int wideLength = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int narrowLength = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), narrowLength, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), narrowLength, out.data(), length);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to memory of its own in buffer, hence the
  // cast; IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return fmt::format("error {}", code);
  return toUtf8(text);
}

}  // namespace hostloom::app::windows
