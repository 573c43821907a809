#pragma once
// Who opened a connection to us from this machine: the user owning the
// socket at the other end, found by the connection's exact addresses and
// ports. Loopback peers only; a peer elsewhere has no owner here.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>

namespace hostloom::server {

using UserId = std::uint32_t;

// False where the platform gives no way to tell: every peer is then served.
bool canTellPeerOwner();

// The owner of the socket whose own end is `peer` and whose far end is
// `ours`; nothing when no such socket is found.
std::optional<UserId> peerOwner(const boost::asio::ip::tcp::endpoint& ours,
                                const boost::asio::ip::tcp::endpoint& peer);

// This process's user, the one whose connections are always served.
UserId ownUser();

// Whether `user` belongs to `group`, as its primary group or as a member.
bool userInGroup(UserId user, std::uint32_t group);

// The number of the group called `name`; nothing when there is none.
std::optional<std::uint32_t> groupNamed(const std::string& name);

#ifndef _WIN32
// The two ways Linux tells, each on its own for the tests: the kernel's
// socket diagnostics over netlink, and the table in /proc/net/tcp{,6}.
std::optional<UserId> peerOwnerFromDiagnostics(const boost::asio::ip::tcp::endpoint& ours,
                                               const boost::asio::ip::tcp::endpoint& peer);
std::optional<UserId> peerOwnerFromProcTable(const boost::asio::ip::tcp::endpoint& ours,
                                             const boost::asio::ip::tcp::endpoint& peer);
#endif

}  // namespace hostloom::server
