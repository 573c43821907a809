#include "app/privileges.hpp"

namespace hostloom::app::platform {

// An elevated token is the administrator's own; there is no lesser identity
// to switch to, and the capture driver decides who may capture.
Result<void> keepOnlyCaptureRights() {
  return {};
}

}  // namespace hostloom::app::platform
