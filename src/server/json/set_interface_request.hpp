#pragma once
// The body a page posts to switch the capture interface.
#include <string>
#include <string_view>

namespace hostloom::server::json {

struct SetInterfaceRequest {
  bool ok = false;
  std::string Interface;
  std::string error;  // why the body was refused, when !ok
};

// Reads the first JSON value of `body`; whatever follows it is ignored.
SetInterfaceRequest readSetInterfaceRequest(std::string_view body);

}  // namespace hostloom::server::json
