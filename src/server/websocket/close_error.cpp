/*
 * Builds the log text of a close in steps: the number, then the name in parentheses if the code
 * has one here, then the reason if there is one.
 */
#include "server/websocket/close_error.hpp"

namespace hostloom::server::websocket {
namespace {

std::string_view closeCodeName(int code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension missing";
    case 1011:
      return "internal server error";
    case 1015:
      return "TLS handshake error";
    default:
      // An empty name makes closeErrorText leave out the parentheses: code 4000 with reason "bye"
      // gives "websocket: close 4000: bye".
      return {};
  }
}

}  // namespace

std::string closeErrorText(int code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  if (const auto name = closeCodeName(code); !name.empty()) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

}  // namespace hostloom::server::websocket
