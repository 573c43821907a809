#include "server/peer_admission.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"

namespace hostloom::server {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRecheck = std::chrono::minutes(1);
// Bounds both tables whatever the number of users that knock.
constexpr std::size_t kRemembered = 1024;
// The key of connections whose owner could not be found.
constexpr std::uint64_t kUnknownOwner = std::uint64_t{1} << 32;

}  // namespace

PeerAdmission::PeerAdmission(PeerRule rule, OwnerLookup lookup, bool enforced)
    : rule_(rule), lookup_(std::move(lookup)), enforced_(enforced) {}

bool PeerAdmission::admits(const boost::asio::ip::tcp::socket& socket) {
  if (!enforced_) return true;
  boost::system::error_code localError;
  boost::system::error_code remoteError;
  const auto ours = socket.local_endpoint(localError);
  const auto peer = socket.remote_endpoint(remoteError);
  // A connection already gone has no owner left to ask about.
  if (localError || remoteError) return false;
  const std::optional<UserId> owner = lookup_(ours, peer);
  if (owner && allowed(*owner)) return true;
  noteRefusal(owner);
  return false;
}

bool PeerAdmission::allowed(UserId user) {
  if (user == rule_.owner || user == 0) return true;
  if (!rule_.group) return false;
  const auto now = Clock::now();
  auto found = members_.find(user);
  if (found == members_.end() || now - found->second.checked >= kRecheck) {
    if (members_.size() >= kRemembered) members_.clear();
    found = members_.insert_or_assign(user, Membership{userInGroup(user, *rule_.group), now}).first;
  }
  return found->second.member;
}

void PeerAdmission::noteRefusal(std::optional<UserId> user) {
  const std::uint64_t key = user ? *user : kUnknownOwner;
  const auto now = Clock::now();
  const auto last = lastLogged_.find(key);
  if (last != lastLogged_.end() && now - last->second < kRecheck) return;
  if (lastLogged_.size() >= kRemembered) lastLogged_.clear();
  lastLogged_.insert_or_assign(key, now);
  const std::string served =
      rule_.group ? fmt::format("uid {}, root and group {}", rule_.owner, *rule_.group)
                  : fmt::format("uid {} and root", rule_.owner);
  if (user) {
    logf("Refused connections of uid {}: only {} are served", *user, served);
  } else {
    logf("Refused a connection whose owner could not be found: only {} are served", served);
  }
}

}  // namespace hostloom::server
