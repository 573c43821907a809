#pragma once
// The summary every baseline prints, in the lines hostloom-replay prints and
// run_replay_bench.sh reads ("frames per second: N").
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

inline void printBaselineSummary(std::uint64_t frames, std::uint64_t records, std::size_t nodes,
                                 std::size_t edges, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print(
      "frames: {}\nrecords: {}\nnodes: {}\nedges: {}\nseconds: {:.6f}\n"
      "frames per second: {:.0f}\n",
      frames, records, nodes, edges, seconds, static_cast<double>(frames) / seconds);
}
