// Sends `count` UDP datagrams of `payload` bytes to `address`:`port` at
// `rate` per second, in bursts of one sendmmsg each millisecond, and prints
// how many went out and at what rate. Bounded by its count; a bench tool.
//
//   ring_flood ADDRESS PORT RATE COUNT [PAYLOAD]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// main divides the rate by 1000 to get datagrams per burst, which holds only for a one-millisecond
// period, so the two must change together.
constexpr auto kBurstPeriod = std::chrono::milliseconds(1);

struct Args {
  sockaddr_in to{};
  long rate = 0;
  long count = 0;
  std::size_t payload = 64;
};

// Fails on fewer than four arguments, an address inet_pton cannot read, or a rate or count that is
// not positive; text that atol reads as 0 thus ends in the usage message.
bool parse(int argc, char** argv, Args& args) {
  if (argc < 5) return false;
  args.to.sin_family = AF_INET;
  args.to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &args.to.sin_addr) != 1) return false;
  args.rate = std::atol(argv[3]);
  args.count = std::atol(argv[4]);
  if (argc > 5) args.payload = static_cast<std::size_t>(std::atol(argv[5]));
  return args.rate > 0 && args.count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: ring_flood ADDRESS PORT RATE COUNT [PAYLOAD]\n");
    return 2;
  }
  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Connecting the UDP socket fixes the destination, so the message headers below need no address
  // of their own.
  if (sock < 0 ||
      ::connect(sock, reinterpret_cast<const sockaddr*>(&args.to), sizeof args.to) != 0) {
    std::perror("ring_flood: socket");
    return 1;
  }
  // A rate of 250000 gives 250 datagrams each millisecond; the floor of 1 keeps the send loop
  // advancing for rates below 1000.
  const long perBurst = std::max(1L, args.rate / 1000);
  std::vector<char> payload(args.payload, 'x');
  // Each iovec points at the same payload buffer, which must stay alive and unresized while the
  // loop sends.
  std::vector<iovec> iov(static_cast<std::size_t>(perBurst), iovec{payload.data(), payload.size()});
  std::vector<mmsghdr> messages(static_cast<std::size_t>(perBurst));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].msg_hdr = msghdr{};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  long sent = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  while (sent < args.count) {
    // The last burst shrinks to hit the count exactly: 1000 datagrams at 300 per burst go out as
    // 300, 300, 300 and 100.
    const auto burst = static_cast<unsigned>(std::min(perBurst, args.count - sent));
    const int went = ::sendmmsg(sock, messages.data(), burst, 0);
    // sendmmsg may take fewer messages than asked or return -1; only accepted ones count, so later
    // bursts make up the rest.
    if (went > 0) sent += went;
    // The deadline advances from the schedule, not from the current time, so after a late wake-up
    // the next bursts follow without sleeping until caught up.
    next += kBurstPeriod;
    std::this_thread::sleep_until(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent=%ld seconds=%.3f rate=%.0f\n", sent, seconds,
              static_cast<double>(sent) / seconds);
  ::close(sock);
  return 0;
}
