// The collector on a real loopback socket, its thread against the test's:
// datagrams from two senders, refused senders, and the hand-built cases a
// template cache meets on the wire (data before its template, a template
// withdrawn, a second observation domain, an exporter restart).
#include "flows/flow_collector.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "flow_datagrams.hpp"
#include "wait_until.hpp"

namespace hostloom::flows {
namespace {

using namespace testing;
using hostloom::testing::waitUntil;

// A UDP socket on 127.0.0.1 that sends to the collector.
class Sender {
 public:
  explicit Sender(std::uint16_t to) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(to);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { close(fd_); }
  void send(const Bytes& datagram) const {
    ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to_), sizeof to_),
              static_cast<ssize_t>(datagram.size()));
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

struct Received {
  std::mutex mutex;
  std::int64_t packets = 0;
  std::uint64_t bytes = 0;
  std::int64_t total() {
    const std::lock_guard lock(mutex);
    return packets;
  }
};

struct Running {
  explicit Running(std::vector<AddressRange> acceptFrom = {}, std::string host = "127.0.0.1",
                   FlowLimits limits = {}) {
    CollectorSettings settings;
    settings.listen.push_back({std::move(host), 0});
    settings.acceptFrom = std::move(acceptFrom);
    settings.limits = limits;
    auto opened =
        FlowCollector::open(std::move(settings), {[this](std::span<const PacketInfo> records) {
                              const std::lock_guard lock(received.mutex);
                              for (const PacketInfo& r : records) {
                                received.packets += r.Count;
                                received.bytes += r.Bytes;
                              }
                            }});
    EXPECT_TRUE(opened.ok());
    collector = std::move(*opened);
    collector->start();
    const std::string where = collector->stats().listening.at(0);
    port = static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
  }
  std::uint64_t datagrams() const { return collector->stats().datagrams; }
  Received received;
  std::unique_ptr<FlowCollector> collector;
  std::uint16_t port = 0;
};

const Bytes kTemplate = set(2, templateRecord(256, ipv4FlowFields()));
Bytes data(std::uint64_t packets) {
  return set(256, ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1234, 80, packets, packets * 100));
}

TEST(FlowCollector, TemplateCasesOnTheWire) {
  Running c;
  EXPECT_NE(c.port, 0);
  const Sender router(c.port);
  router.send(ipfixMessage(0, 1, data(1)));                       // before its template
  router.send(ipfixMessage(0, 1, joined({kTemplate, data(2)})));  // now readable
  router.send(ipfixMessage(1, 2, data(4)));                       // domain 2 has no template
  router.send(ipfixMessage(1, 2, joined({kTemplate, data(8)})));
  router.send(ipfixMessage(1, 1, set(2, templateRecord(256, {}))));  // withdrawn in domain 1
  router.send(ipfixMessage(1, 1, data(16)));
  router.send(ipfixMessage(2, 2, data(32)));                       // domain 2 keeps its own
  router.send(ipfixMessage(0, 1, joined({kTemplate, data(64)})));  // restarted
  ASSERT_TRUE(waitUntil([&] { return c.datagrams() == 8; }));
  ASSERT_TRUE(waitUntil([&] { return c.received.total() == 2 + 8 + 32 + 64; }));
  const CollectorStats stats = c.collector->stats();
  ASSERT_EQ(stats.exporters.size(), 1u);
  const ExporterStats& router1 = stats.exporters[0];
  EXPECT_EQ(router1.address, "127.0.0.1");
  EXPECT_EQ(router1.domains, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(router1.refused, 3u);  // three data sets without a template
  EXPECT_EQ(router1.templates, 2u);
  EXPECT_EQ(router1.restarts, 1u);
  EXPECT_EQ(router1.gaps, 0u);
  EXPECT_EQ(router1.malformed, 0u);
  const std::lock_guard lock(c.received.mutex);
  EXPECT_EQ(c.received.bytes, 100u * (2 + 8 + 32 + 64));
}

TEST(FlowCollector, TwoSendersAreTwoExportersAndOthersAreRefused) {
  Running c({*AddressRange::parse("127.0.0.0/8")});
  const Sender first(c.port), second(c.port);
  for (int i = 0; i < 50; ++i) {
    first.send(ipfixMessage(static_cast<std::uint32_t>(i), 0, joined({kTemplate, data(1)})));
    second.send(v5Message(static_cast<std::uint32_t>(i), 1,
                          v5Record("198.18.7.4", "198.18.7.5", 17, 1, 53, 1, 60)));
  }
  ASSERT_TRUE(waitUntil([&] { return c.received.total() == 100; }));
  EXPECT_EQ(c.collector->stats().exporters.size(), 2u);
  EXPECT_EQ(c.collector->edgeExporters().edges.size(), 2u);

  Running picky({*AddressRange::parse("198.18.7.0/24")});
  const Sender outsider(picky.port);
  outsider.send(ipfixMessage(0, 0, joined({kTemplate, data(1)})));
  ASSERT_TRUE(waitUntil([&] { return picky.collector->stats().refusedSenders == 1; }));
  EXPECT_TRUE(picky.collector->stats().exporters.empty());
  EXPECT_EQ(picky.received.total(), 0);
}

// Spoofed senders each from a port of their own, and datagrams of noise:
// the table keeps to its bound, counts the noise, and a real exporter still
// gets in afterwards.
TEST(FlowCollector, AFloodOfSendersAndNoiseStaysWithinTheBounds) {
  FlowLimits limits;
  limits.exporters = 8;
  limits.templatesPerDomain = 4;
  Running c({}, "127.0.0.1", limits);
  std::uint64_t sent = 0;
  for (int sender = 0; sender < 40; ++sender) {
    const Sender spoofed(c.port);
    Bytes noise = ipfixMessage(static_cast<std::uint32_t>(sender), 0, kTemplate);
    for (std::uint16_t id = 300; id < 310; ++id) {
      noise = joined({noise, set(2, templateRecord(id, ipv4FlowFields()))});
    }
    noise[3] = std::byte{0xFF};  // and a length that lies
    spoofed.send(noise);
    spoofed.send(Bytes(static_cast<std::size_t>(sender), std::byte{0x0A}));
    sent += 2;
  }
  ASSERT_TRUE(waitUntil([&] { return c.datagrams() == sent; }));
  const CollectorStats stats = c.collector->stats();
  EXPECT_EQ(stats.exporters.size(), limits.exporters);
  EXPECT_EQ(stats.notFlows, 40u);
  // The spoofed senders took each other's slots: none of them delivered.
  for (const ExporterStats& exporter : stats.exporters) EXPECT_EQ(exporter.malformed, 1u);
  for (const ExporterStats& exporter : stats.exporters) EXPECT_LE(exporter.templates, 4u);
  EXPECT_EQ(c.received.total(), 0);
  // A real exporter still gets in: the flood never delivered a flow.
  const Sender router(c.port);
  router.send(ipfixMessage(0, 0, joined({kTemplate, data(5)})));
  ASSERT_TRUE(waitUntil([&] { return c.received.total() == 5; }));
  EXPECT_EQ(c.collector->stats().exporters.size(), limits.exporters);
}

TEST(FlowCollector, ListensOnIpv6) {
  Running c({}, "::1");
  EXPECT_EQ(c.collector->descriptions().at(0), "flows on udp/[::1]:" + std::to_string(c.port));
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(c.port);
  to.sin6_addr = in6addr_loopback;
  const Bytes datagram = ipfixMessage(0, 0, joined({kTemplate, data(3)}));
  EXPECT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to),
            static_cast<ssize_t>(datagram.size()));
  close(fd);
  ASSERT_TRUE(waitUntil([&] { return c.received.total() == 3; }));
  EXPECT_EQ(c.collector->stats().exporters.at(0).address, "::1");
}

}  // namespace
}  // namespace hostloom::flows
