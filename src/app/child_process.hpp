#pragma once
// Runs a helper program from an argument vector (never through a shell) and
// waits for it; POSIX only.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace hostloom::app::platform {

// Who a child runs as when it must not inherit root.
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::string> environment;  // "NAME=value" entries for the child
};

// The user who started us through sudo, when we run as root on their behalf
// or already as that user (start-up switches to them): desktop programs such
// as browsers refuse to run as root, and need that user's environment.
std::optional<UserIdentity> sudoInvoker();

// Runs argv[0], searched on PATH, with the remaining arguments; stdin, stdout
// and stderr are /dev/null. With `runAs` the child gets its environment, and
// its identity unless we already have it. Fails when the program could not
// be started or did not exit with status 0.
Result<void> runProgram(const std::vector<std::string>& argv,
                        const std::optional<UserIdentity>& runAs = std::nullopt);

}  // namespace hostloom::app::platform
