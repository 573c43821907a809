#pragma once
// Giving up what start-up needed once the listening socket and the log file
// are open: from then on the process parses input from any local program, so
// it keeps only the rights that opening capture handles on a later interface
// switch still needs.
#include <optional>
#include <string>

#include "common/result.hpp"

namespace hostloom::app::platform {

// On Linux: keeps CAP_NET_RAW and CAP_NET_ADMIN (those of them it holds) in
// the permitted and effective sets and drops every other capability, from
// the bounding set too. Run as root through sudo, it also becomes the
// invoking user, with that user's groups. A process holding no capabilities
// is left as it is. Capabilities belong to each thread, so this must run
// while the process has only one; it fails otherwise. On Windows it does
// nothing.
Result<void> keepOnlyCaptureRights();

// How this user gets the rights live capture needs, when the process lacks
// them: the group hostloom when the package is installed, else the
// capabilities on this binary. None when it holds them, and on Windows.
std::optional<std::string> captureRightsHint();

// keepOnlyCaptureRights with no right kept, for a run that never captures (a
// capture file): as root through sudo it also becomes the invoking user.
Result<void> keepNoRights();

}  // namespace hostloom::app::platform
