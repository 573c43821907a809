// What telling who opened a connection costs the acceptor: each way of
// looking up the peer socket's owner timed for every connection of a run
// on loopback, as the acceptor does it once per accepted connection.
// Reported: median and 99th percentile in microseconds, per way.
//
//   cmake --preset bench && cmake --build --preset bench --target peer_check_cost
//   build/bench/bench/abuse/peer_check_cost [connections]
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/peer_owner.hpp"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Lookup = std::optional<hostloom::server::UserId> (*)(const tcp::endpoint&,
                                                           const tcp::endpoint&);

struct Way {
  const char* name;
  Lookup lookup;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t connections = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const Way ways[] = {{"netlink socket diagnostics", hostloom::server::peerOwnerFromDiagnostics},
                      {"/proc/net/tcp", hostloom::server::peerOwnerFromProcTable},
                      {"as the acceptor asks (either)", hostloom::server::peerOwner}};
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::vector<std::vector<double>> micros(std::size(ways));
  // Connections stay open, so the tables hold as many sockets as a busy server's.
  std::vector<tcp::socket> clients;
  std::vector<tcp::socket> accepted;
  for (std::size_t i = 0; i < connections; ++i) {
    clients.emplace_back(io).connect(acceptor.local_endpoint());
    accepted.push_back(acceptor.accept());
    const tcp::endpoint ours = accepted.back().local_endpoint();
    const tcp::endpoint peer = accepted.back().remote_endpoint();
    // Interleaved, so the machine's moods fall on every way alike.
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      const auto start = Clock::now();
      const auto owner = ways[w].lookup(ours, peer);
      const std::chrono::duration<double, std::micro> took = Clock::now() - start;
      if (!owner) std::fprintf(stderr, "%s found no owner\n", ways[w].name);
      micros[w].push_back(took.count());
    }
  }
  std::printf("peer owner lookup over %zu loopback connections (all held open)\n", connections);
  for (std::size_t w = 0; w < std::size(ways); ++w) {
    std::printf("  %-32s median %8.1f us   p99 %8.1f us\n", ways[w].name,
                percentile(micros[w], 0.5), percentile(micros[w], 0.99));
  }
  return 0;
}
