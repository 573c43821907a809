#pragma once
// How much of a request the server holds: enough for any page or script,
// too little for a client to make it hold unbounded memory.
#include <cstddef>

namespace hostloom::server::http {

// Request headers larger than this are refused with 431.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// Request bodies larger than this are refused with 413.
inline constexpr std::size_t kBodyLimit = 64 * 1024;

}  // namespace hostloom::server::http
