#include "app/privileges.hpp"

namespace hostloom::app::platform {

// An elevated token is the administrator's own; there is no lesser identity
// to switch to, and the capture driver decides who may capture.
Result<void> keepOnlyCaptureRights() {
  return {};
}

// The capture driver decides who may capture; its installer says how.
std::optional<std::string> captureRightsHint() {
  return std::nullopt;
}

Result<void> keepNoRights() {
  return {};
}

}  // namespace hostloom::app::platform
