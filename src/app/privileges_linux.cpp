#include <fmt/format.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "app/child_process.hpp"
#include "app/privileges.hpp"

namespace hostloom::app::platform {
namespace {

constexpr std::uint64_t bit(int capability) {
  return std::uint64_t{1} << capability;
}

// Opening a packet socket needs CAP_NET_RAW; promiscuous mode and some
// device set-up need CAP_NET_ADMIN.
constexpr std::uint64_t kCaptureRights = bit(CAP_NET_RAW) | bit(CAP_NET_ADMIN);

struct CapabilitySets {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
};

Failure systemFailure(std::string_view what) {
  return failure(fmt::format("{}: {}", what, std::strerror(errno)));
}

using CapabilityData = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

// The raw system calls rather than libcap: three 64-bit masks are all this
// needs, and glibc declares no wrapper.
Result<CapabilitySets> readSets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return systemFailure("capget");
  const auto join = [](std::uint32_t low, std::uint32_t high) {
    return std::uint64_t{low} | (std::uint64_t{high} << 32);
  };
  return CapabilitySets{join(data[0].effective, data[1].effective),
                        join(data[0].permitted, data[1].permitted),
                        join(data[0].inheritable, data[1].inheritable)};
}

Result<void> writeSets(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData data{};
  for (std::size_t word = 0; word < data.size(); ++word) {
    const unsigned shift = 32 * static_cast<unsigned>(word);
    data[word].effective = static_cast<std::uint32_t>(sets.effective >> shift);
    data[word].permitted = static_cast<std::uint32_t>(sets.permitted >> shift);
    data[word].inheritable = static_cast<std::uint32_t>(sets.inheritable >> shift);
  }
  if (::syscall(SYS_capset, &header, data.data()) != 0) return systemFailure("capset");
  return {};
}

Result<std::uint64_t> readBoundingSet() {
  std::uint64_t bounding = 0;
  for (int capability = 0; capability < 64; ++capability) {
    const int held = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
    if (held < 0 && errno == EINVAL) break;  // past the last one this kernel knows
    if (held < 0) return systemFailure("reading the capability bounding set");
    if (held == 1) bounding |= bit(capability);
  }
  return bounding;
}

// Without this, any program run as root later (the browser launcher, or
// whatever an attacker could make us run) would get every capability back.
Result<void> dropFromBoundingSet(std::uint64_t bounding, std::uint64_t wanted) {
  for (int capability = 0; capability < 64; ++capability) {
    if ((bounding & bit(capability)) == 0 || (wanted & bit(capability)) != 0) continue;
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      return systemFailure(fmt::format("dropping capability {} from the bounding set", capability));
    }
  }
  return {};
}

std::size_t threadCount() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

bool anyIdIsRoot() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  ::getresuid(&real, &effective, &saved);
  return real == 0 || effective == 0 || saved == 0;
}

// Keeping capabilities across the change of user is asked for explicitly;
// the kernel then only clears the effective set, which is raised again after.
Result<void> becomeUser(const UserIdentity& user) {
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return systemFailure("PR_SET_KEEPCAPS");
  if (::setgroups(user.groups.size(), user.groups.data()) != 0) return systemFailure("setgroups");
  if (::setresgid(user.gid, user.gid, user.gid) != 0) return systemFailure("setresgid");
  if (::setresuid(user.uid, user.uid, user.uid) != 0) return systemFailure("setresuid");
  if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return systemFailure("PR_SET_KEEPCAPS");
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  ::getresuid(&real, &effective, &saved);
  if (real != user.uid || effective != user.uid || saved != user.uid) {
    return failure(fmt::format("still not user {} after setresuid", user.uid));
  }
  return {};
}

}  // namespace

namespace {

// Keeps the rights of `wanted` that are held, in every set, and nothing else.
Result<void> keepOnly(std::uint64_t wanted) {
  Result<CapabilitySets> before = readSets();
  if (!before) return failure(before.error());
  if (before->permitted == 0) return {};  // nothing to give up and no one else to become
  if (threadCount() != 1) {
    return failure("other threads already run, and each thread keeps its own capabilities");
  }
  const std::uint64_t keep = before->permitted & wanted;
  // Whatever is permitted may be needed on the way down, CAP_SETPCAP first.
  if (Result<void> raised = writeSets({before->permitted, before->permitted, 0}); !raised) {
    return raised;
  }

  Result<std::uint64_t> bounding = readBoundingSet();
  if (!bounding) return failure(bounding.error());
  const std::optional<UserIdentity> invoker =
      ::geteuid() == 0 ? sudoInvoker() : std::optional<UserIdentity>{};
  if ((*bounding & ~wanted) != 0) {
    if ((before->permitted & bit(CAP_SETPCAP)) != 0) {
      if (Result<void> dropped = dropFromBoundingSet(*bounding, wanted); !dropped) return dropped;
    } else if (!invoker && anyIdIsRoot()) {
      // A user's bounding set matters only to programs with file
      // capabilities; root's is what every program it runs receives.
      return failure("the bounding set cannot be reduced without CAP_SETPCAP");
    }
  }

  if (invoker) {
    if (Result<void> became = becomeUser(*invoker); !became) return became;
  }
  if (Result<void> lowered = writeSets({keep, keep, 0}); !lowered) return lowered;
  // Clearing the inheritable set already empties it on current kernels;
  // kernels without ambient capabilities answer EINVAL.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return systemFailure("clearing the ambient capabilities");
  }

  Result<CapabilitySets> after = readSets();
  if (!after) return failure(after.error());
  if (after->permitted != keep || after->effective != keep || after->inheritable != 0) {
    return failure(fmt::format("capabilities {:#x} are still held", after->permitted & ~keep));
  }
  return {};
}

}  // namespace

Result<void> keepOnlyCaptureRights() {
  return keepOnly(kCaptureRights);
}

Result<void> keepNoRights() {
  return keepOnly(0);
}

namespace {

constexpr const char* kInstalledBinary = "/usr/bin/hostloom";

// The package's binary and the group it gives it to.
bool packageInstalled() {
  return ::access(kInstalledBinary, F_OK) == 0 && ::getgrnam("hostloom") != nullptr;
}

std::string thisBinary() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("hostloom") : path.string();
}

}  // namespace

std::optional<std::string> captureRightsHint() {
  if (::geteuid() == 0) return std::nullopt;
  const Result<CapabilitySets> sets = readSets();
  if (sets && (sets->effective & bit(CAP_NET_RAW)) != 0) return std::nullopt;
  constexpr std::string_view lacking =
      "Capture needs the capabilities cap_net_raw and cap_net_admin, which this process does "
      "not have.";
  const std::string binary = thisBinary();
  const std::string setcap = fmt::format("sudo setcap cap_net_raw,cap_net_admin=eip {}", binary);
  if (!packageInstalled()) {
    return fmt::format(
        "{} Give them to this binary once after each build: {} (or run it with "
        "sudo).",
        lacking, setcap);
  }
  constexpr std::string_view joinGroup =
      "join the group hostloom (sudo adduser \"$USER\" hostloom), then log out and in again";
  if (binary == kInstalledBinary) return fmt::format("{} To capture, {}.", lacking, joinGroup);
  return fmt::format(
      "{} To capture, run the installed {} after you {}; or give this binary "
      "the capabilities: {}.",
      lacking, kInstalledBinary, joinGroup, setcap);
}

}  // namespace hostloom::app::platform
