/*
 * Reads and writes the filter message; parsing is left to the shared single-field reader, told
 * here which field to expect.
 */
#include "server/json/filter_messages.hpp"

#include "server/json/message_writer.hpp"
#include "server/json/text_field_request.hpp"

namespace hostloom::server::json {

Result<std::string> readSetFilterRequest(std::string_view body) {
  static constexpr TextFieldForm kForm{"filter", "Filter", "set-filter request object"};
  return readTextFieldRequest(body, kForm);
}

// Appends to `out`, keeping what it holds; appendString supplies the quotes around the text.
void writeFilterInForce(std::string& out, std::string_view filter) {
  out += "{\"filter\":";
  appendString(out, filter);
  out += "}\n";
}

}  // namespace hostloom::server::json
