// The owner of a loopback connection's other end, found both ways Linux
// tells: the kernel's socket diagnostics and the /proc/net table.
#include "server/peer_owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

#include "local_user.hpp"

namespace hostloom::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

using Lookup = std::optional<UserId> (*)(const tcp::endpoint&, const tcp::endpoint&);

struct LookupCase {
  const char* name;
  Lookup lookup;
  const char* address;
};

class PeerOwnerTest : public ::testing::TestWithParam<LookupCase> {
 protected:
  // A listener on the case's loopback address, port 0.
  tcp::acceptor listen() {
    const tcp::endpoint at(net::ip::make_address(GetParam().address), 0);
    return tcp::acceptor(io_, at);
  }
  net::io_context io_;
};

TEST_P(PeerOwnerTest, IsThisProcessForItsOwnConnection) {
  tcp::acceptor acceptor = listen();
  tcp::socket client(io_);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();

  EXPECT_EQ(GetParam().lookup(accepted.local_endpoint(), accepted.remote_endpoint()), ::getuid());
}

TEST_P(PeerOwnerTest, IsTheUserWhoConnected) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user";
  const hostloom::testing::LocalUser user("hlowner");
  ASSERT_TRUE(user.made());
  tcp::acceptor acceptor = listen();
  const tcp::endpoint target = acceptor.local_endpoint();
  // The child holds its connection until the parent has looked.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::optional<std::string> childEnd;
  std::thread child([&] {
    childEnd = user.run([&] {
      net::io_context io;
      tcp::socket socket(io);
      socket.connect(target);
      char byte = 0;
      return ::read(gate[0], &byte, 1) == 1 ? std::string("held") : std::string("gate");
    });
  });
  tcp::socket accepted = acceptor.accept();

  const auto owner = GetParam().lookup(accepted.local_endpoint(), accepted.remote_endpoint());

  ASSERT_EQ(::write(gate[1], "x", 1), 1);
  child.join();
  ::close(gate[0]);
  ::close(gate[1]);
  EXPECT_EQ(childEnd, "held");
  EXPECT_EQ(owner, user.uid());
}

TEST_P(PeerOwnerTest, IsNobodyForAnEndWithoutASocket) {
  tcp::acceptor acceptor = listen();
  const tcp::endpoint ours = acceptor.local_endpoint();
  const tcp::endpoint nowhere(ours.address(), 9);
  EXPECT_EQ(GetParam().lookup(ours, nowhere), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PeerOwnerTest,
    ::testing::Values(LookupCase{"DiagnosticsV4", peerOwnerFromDiagnostics, "127.0.0.1"},
                      LookupCase{"DiagnosticsV6", peerOwnerFromDiagnostics, "::1"},
                      LookupCase{"ProcTableV4", peerOwnerFromProcTable, "127.0.0.1"},
                      LookupCase{"ProcTableV6", peerOwnerFromProcTable, "::1"},
                      LookupCase{"EitherV4", peerOwner, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostloom::server
