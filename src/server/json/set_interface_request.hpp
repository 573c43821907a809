#pragma once
// The body a page posts to switch the capture interface.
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

}  // namespace hostloom::server::json
