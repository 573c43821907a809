#include "server/json/set_interface_request.hpp"

namespace hostloom::json {

SetInterfaceRequest readSetInterfaceRequest(std::string_view) {
  return {false, {}, "not implemented"};
}

}  // namespace hostloom::json
