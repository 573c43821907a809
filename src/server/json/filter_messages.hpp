#pragma once
// The capture filter's two messages: the body a page posts to change it,
// {"filter":"..."}, and the same form in answers saying which is in force.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom::server::json {

// The filter text of a posted body; empty removes the filter. The failure
// says why the body was refused.
Result<std::string> readSetFilterRequest(std::string_view body);

// Appends {"filter":"..."} and a line feed.
void writeFilterInForce(std::string& out, std::string_view filter);

}  // namespace hostloom::server::json
