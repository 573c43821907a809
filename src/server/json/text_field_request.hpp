#pragma once
// A request body that is one JSON object with one text field, such as
// {"interface":"..."} or {"filter":"..."}. The key matches regardless of the
// case of its ASCII letters; other members are skipped; a null body or a
// null value leaves the text empty.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom::server::json {

struct TextFieldForm {
  std::string_view key;         // the JSON key, in lower case
  std::string_view fieldName;   // how failures name the field
  std::string_view objectName;  // how failures name the whole request
};

// Reads the first JSON value of `body`; whatever follows it is ignored. The
// failure says why the body was refused.
Result<std::string> readTextFieldRequest(std::string_view body, const TextFieldForm& form);

}  // namespace hostloom::server::json
