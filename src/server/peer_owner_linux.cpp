#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/peer_owner.hpp"

namespace hostloom::server {
namespace {

using tcp = boost::asio::ip::tcp;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A v4-mapped address belongs to an IPv4 peer when the listener is dual-stack.
boost::asio::ip::address plain(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// The address in network order, as the kernel's tables hold it.
std::array<std::uint32_t, 4> wordsOf(const boost::asio::ip::address& address) {
  std::array<std::uint32_t, 4> words{};
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words.data(), bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  return words;
}

struct DiagnosticsRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagnosticsRequest requestFor(const tcp::endpoint& ours, const tcp::endpoint& peer) {
  const auto peerAddress = plain(peer.address());
  DiagnosticsRequest message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = peerAddress.is_v4() ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The peer's socket: its own end is our remote end, and the other way round.
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(peer.port());
  id.idiag_dport = htons(ours.port());
  const auto source = wordsOf(peerAddress);
  const auto destination = wordsOf(plain(ours.address()));
  std::copy(source.begin(), source.end(), id.idiag_src);
  std::copy(destination.begin(), destination.end(), id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

std::optional<UserId> ownerInReply(const char* reply, long length) {
  // Only the first message matters: the answer to one exact lookup is one
  // socket, an error or the end. Read by hand rather than through NLMSG_OK,
  // whose mix of signed and unsigned lengths some compilers warn about.
  const std::size_t received = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (received < sizeof(nlmsghdr)) return std::nullopt;
  nlmsghdr header{};
  std::memcpy(&header, reply, sizeof(header));
  if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > received) return std::nullopt;
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
  if (header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  inet_diag_msg found{};
  std::memcpy(&found, reply + NLMSG_HDRLEN, sizeof(found));
  return found.idiag_uid;
}

// The kernel's table's form of an end: each 32-bit word of the address as
// the machine reads it, then the port, in upper-case hexadecimal.
std::string tableForm(const tcp::endpoint& end) {
  std::string text;
  const auto address = plain(end.address());
  const auto words = wordsOf(address);
  const std::size_t count = address.is_v4() ? 1 : 4;
  char piece[16];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof(piece), "%08X", words[i]);
    text += piece;
  }
  std::snprintf(piece, sizeof(piece), ":%04X", static_cast<unsigned>(end.port()));
  return text + piece;
}

}  // namespace

bool canTellPeerOwner() {
  return true;
}

std::optional<UserId> peerOwnerFromDiagnostics(const tcp::endpoint& ours,
                                               const tcp::endpoint& peer) {
  const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return std::nullopt;
  DiagnosticsRequest message = requestFor(ours, peer);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<long>(sizeof(message))) {
    return std::nullopt;
  }
  // The kernel answers within sendto: the reply is already queued.
  alignas(nlmsghdr) char reply[4096];
  const long length = ::recv(fd.get(), reply, sizeof(reply), MSG_DONTWAIT);
  if (length <= 0) return std::nullopt;
  return ownerInReply(reply, length);
}

std::optional<UserId> peerOwnerFromProcTable(const tcp::endpoint& ours, const tcp::endpoint& peer) {
  const bool v4 = plain(peer.address()).is_v4();
  std::ifstream table(v4 ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string local = tableForm(peer);
  const std::string remote = tableForm(ours);
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localEnd, remoteEnd, state, queues, timer, retransmits;
    unsigned long long uid = 0;
    if (!(fields >> slot >> localEnd >> remoteEnd >> state >> queues >> timer >> retransmits >>
          uid)) {
      continue;
    }
    if (localEnd == local && remoteEnd == remote) return static_cast<UserId>(uid);
  }
  return std::nullopt;
}

std::optional<UserId> peerOwner(const tcp::endpoint& ours, const tcp::endpoint& peer) {
  if (auto owner = peerOwnerFromDiagnostics(ours, peer)) return owner;
  return peerOwnerFromProcTable(ours, peer);
}

UserId ownUser() {
  return ::getuid();
}

bool userInGroup(UserId user, std::uint32_t group) {
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (entry.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::optional<std::uint32_t> groupNamed(const std::string& name) {
  std::vector<char> buffer(16 * 1024);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return entry.gr_gid;
}

}  // namespace hostloom::server
