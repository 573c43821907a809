#include "server/json/set_interface_request.hpp"

#include "server/json/message_writer.hpp"
#include "server/json/text_field_request.hpp"

namespace hostloom::server::json {

Result<SetInterfaceRequest> readSetInterfaceRequest(std::string_view body) {
  static constexpr TextFieldForm kForm{"interface", "Interface", "set-interface request object"};
  Result<std::string> text = readTextFieldRequest(body, kForm);
  if (!text) return failure(text.error());
  return SetInterfaceRequest{std::move(*text)};
}

void writeCapturedInterface(std::string& out, const std::optional<std::string>& captured) {
  out += "{\"interface\":";
  if (captured) {
    appendString(out, *captured);
  } else {
    out += "null";
  }
  out += "}\n";
}

}  // namespace hostloom::server::json
