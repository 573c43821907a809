#pragma once
// The body a page posts to switch the capture interface, and the same form
// in the answer that says which interface is captured now.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom::server::json {

struct SetInterfaceRequest {
  std::string Interface;
};

// Reads the first JSON value of `body`; whatever follows it is ignored. The
// failure says why the body was refused.
Result<SetInterfaceRequest> readSetInterfaceRequest(std::string_view body);

// Appends {"interface":"..."}, or {"interface":null} while nothing is
// captured, and a line feed.
void writeCapturedInterface(std::string& out, const std::optional<std::string>& captured);

}  // namespace hostloom::server::json
