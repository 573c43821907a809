#pragma once
// The text of a close received from a page, as it is logged.
#include <string>
#include <string_view>

namespace hostloom::server::websocket {

// A close frame without a status code counts as 1005.
inline constexpr int kNoStatusReceived = 1005;

// "websocket: close 1000 (normal)", then ": reason" when the page sent one.
std::string closeErrorText(int code, std::string_view reason);

}  // namespace hostloom::server::websocket
