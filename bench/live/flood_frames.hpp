#pragma once
// The frames the live flood sends: one prebuilt 60-byte Ethernet/IPv4 frame
// per conversation, so sending is a pointer walk and nothing is built while
// the clock runs. Conversation i goes from host i % hosts to one of the
// hosts after it, alternating TCP and UDP; the first `hosts` * (hosts - 1)
// conversations all differ in their (source, destination) pair, and later
// ones differ in their destination port, so any prefix of the sequence is a
// set of distinct graph edges. A prefill with many conversations followed by
// a flood with fewer therefore floods edges that already exist.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostloom::bench::live {

inline constexpr std::size_t kFrameBytes = 60;
using Frame = std::array<std::uint8_t, kFrameBytes>;
using MacAddress = std::array<std::uint8_t, 6>;

struct FloodPlan {
  MacAddress source{};
  MacAddress destination{};
  std::size_t hosts = 1000;
  std::size_t conversations = 20000;
};

// Host n's IPv4 address (host order), in 198.18.0.0/15, the block set aside
// for network tests: 198.18.0.1 upwards.
std::uint32_t hostAddress(std::size_t host);

// One frame per conversation of `plan`, in conversation order.
std::vector<Frame> buildFrames(const FloodPlan& plan);

}  // namespace hostloom::bench::live
