// Sends a fixed number of prebuilt frames out of one interface at a steady
// rate, for bench/live/live_bench.py. Runs inside the namespace that
// holds the sending end of the veth pair; the capture side sees them arrive
// on the other end.
//
//   frame_flood --interface NAME --source-mac MAC --destination-mac MAC
//               --frames N [--rate FRAMES_PER_SECOND, 0 = as fast as it goes]
//               [--hosts 1000] [--conversations 20000] [--first 0]
//
// --first is the conversation the sender starts at: several senders, each
// its own process and socket, split one flood between them (one veth
// sender tops out near 350,000 frames/s, its CPU spent on the frames' way
// through the kernel), each starting where the share before it ends.
//
// Prints one line: sent=N seconds=S rate=R (frames the kernel took, the
// wall time from the first to the last send, and their quotient).
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "flood_frames.hpp"
#include "packet_socket.hpp"

namespace {

using namespace hostloom::bench::live;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A paced sender wakes this often and sends what the rate owes by then:
// short enough that bursts stay small next to the receivers' buffers.
constexpr auto kPacingStep = 50us;
constexpr std::size_t kBatch = 64;

struct Options {
  std::string interfaceName;
  FloodPlan plan;
  std::size_t frames = 1000000;
  std::size_t first = 0;
  double rate = 0;
};

std::optional<MacAddress> parseMac(std::string_view text) {
  MacAddress mac{};
  unsigned parts[6];
  if (std::sscanf(std::string(text).c_str(), "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5]) != 6) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<std::uint8_t>(parts[i]);
  return mac;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--interface") {
      options.interfaceName = value;
    } else if (name == "--source-mac" || name == "--destination-mac") {
      const auto mac = parseMac(value);
      if (!mac) return std::nullopt;
      (name == "--source-mac" ? options.plan.source : options.plan.destination) = *mac;
    } else if (name == "--frames") {
      options.frames = std::stoull(value);
    } else if (name == "--first") {
      options.first = std::stoull(value);
    } else if (name == "--rate") {
      options.rate = std::stod(value);
    } else if (name == "--hosts") {
      options.plan.hosts = std::stoull(value);
    } else if (name == "--conversations") {
      options.plan.conversations = std::stoull(value);
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.interfaceName.empty() || options.plan.hosts < 2 ||
      options.plan.conversations == 0) {
    return std::nullopt;
  }
  return options;
}

// Frames the schedule owes at `now`, never more than what is left.
std::size_t owed(const Options& options, Clock::time_point start, Clock::time_point now,
                 std::size_t sent) {
  const std::size_t left = options.frames - sent;
  if (options.rate <= 0) return left;
  const double due = std::chrono::duration<double>(now - start).count() * options.rate;
  const auto total = static_cast<std::size_t>(due) + 1;
  return total > sent ? std::min(total - sent, left) : 0;
}

int flood(const Options& options) {
  const std::vector<Frame> frames = buildFrames(options.plan);
  auto socket = PacketSocket::open(options.interfaceName);
  if (!socket) {
    std::fprintf(stderr, "%s\n", socket.error().c_str());
    return 1;
  }
  // Sleeps of the pacing step would otherwise be stretched by the default
  // 50 µs slack.
  (void)::prctl(PR_SET_TIMERSLACK, 1000UL);
  std::size_t sent = 0;
  const Clock::time_point start = Clock::now();
  while (sent < options.frames) {
    std::size_t due = owed(options, start, Clock::now(), sent);
    if (due == 0) {
      std::this_thread::sleep_for(kPacingStep);
      continue;
    }
    while (due > 0) {
      const auto took = socket->send(frames, options.first + sent, std::min(due, kBatch));
      if (!took) {
        std::fprintf(stderr, "%s\n", took.error().c_str());
        return 1;
      }
      if (*took == 0) std::this_thread::yield();
      sent += *took;
      due -= std::min(due, *took);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent=%zu seconds=%.3f rate=%.0f\n", sent, seconds,
              static_cast<double>(sent) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options;
  try {
    options = parseOptions(argc, argv);
  } catch (const std::exception&) {
    options.reset();
  }
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s --interface NAME --source-mac MAC --destination-mac MAC --frames N "
                 "[--rate FPS] [--hosts N] [--conversations N] [--first N]\n",
                 argv[0]);
    return 2;
  }
  return flood(*options);
}
