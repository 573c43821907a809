#pragma once
// Only this process's user, root, and the members of one allowed group get
// in: any other local user's connection is closed before a byte of it is
// read. Browsers are kept out by the origin rules; this keeps out curl.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "server/peer_owner.hpp"

namespace hostloom::server {

struct PeerRule {
  UserId owner = ownUser();
  std::optional<std::uint32_t> group;  // its members are served too
};

// Used on the acceptor's strand only.
class PeerAdmission {
 public:
  using OwnerLookup = std::function<std::optional<UserId>(const boost::asio::ip::tcp::endpoint&,
                                                          const boost::asio::ip::tcp::endpoint&)>;

  explicit PeerAdmission(PeerRule rule = {}, OwnerLookup lookup = peerOwner,
                         bool enforced = canTellPeerOwner());

  // Whether the connection on `socket` is to be served; a refusal is logged
  // at most once a minute for each user.
  bool admits(const boost::asio::ip::tcp::socket& socket);

 private:
  bool allowed(UserId user);
  void noteRefusal(std::optional<UserId> user);

  PeerRule rule_;
  OwnerLookup lookup_;
  bool enforced_;
  // Membership read once a minute at most, as the system's group list may
  // be slow to ask.
  struct Membership {
    bool member = false;
    std::chrono::steady_clock::time_point checked;
  };
  std::unordered_map<UserId, Membership> members_;
  std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> lastLogged_;
};

}  // namespace hostloom::server
