#include "server/peer_owner.hpp"

namespace hostloom::server {

// The owning process of a loopback endpoint is not reported reliably where
// the Windows build is tested, so no peer is turned away on Windows.
bool canTellPeerOwner() {
  return false;
}

std::optional<UserId> peerOwner(const boost::asio::ip::tcp::endpoint&,
                                const boost::asio::ip::tcp::endpoint&) {
  return std::nullopt;
}

UserId ownUser() {
  return 0;
}

bool userInGroup(UserId, std::uint32_t) {
  return false;
}

std::optional<std::uint32_t> groupNamed(const std::string&) {
  return std::nullopt;
}

}  // namespace hostloom::server
