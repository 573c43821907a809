#pragma once
// Text a client sent us is only ever logged through this: a request may
// carry tens of kilobytes in a single value, and every line that echoes it
// would otherwise copy all of it into the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace hostloom {

// Longest part of a client's value that reaches the log.
inline constexpr std::size_t kLoggedValueLimit = 256;

// `text` itself when it fits the limit; else its first bytes up to the limit,
// ended before any UTF-8 sequence the limit would split, and followed by
// "...(cut, N bytes)" with N the length of the whole text.
std::string cutForLog(std::string_view text, std::size_t limit = kLoggedValueLimit);

}  // namespace hostloom
