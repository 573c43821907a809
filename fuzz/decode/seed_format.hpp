#pragma once
// One decoder fuzz input: the libpcap link type in two bytes, big-endian,
// then the frame. Written by the seed makers, read by the fuzzer and by the
// test that replays the committed corpus.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

namespace hostloom::decode::seed {

inline void write(std::ostream& out, int linkType, std::span<const std::byte> frame) {
  const char type[2] = {static_cast<char>(linkType >> 8), static_cast<char>(linkType)};
  out.write(type, 2);
  out.write(reinterpret_cast<const char*>(frame.data()),
            static_cast<std::streamsize>(frame.size()));
}

struct Input {
  int linkType;
  std::span<const std::byte> frame;
};

// Nothing for an input too short to hold the link type.
inline std::optional<Input> split(std::span<const std::byte> input) {
  if (input.size() < 2) return std::nullopt;
  const int linkType = std::to_integer<int>(input[0]) << 8 | std::to_integer<int>(input[1]);
  return Input{linkType, input.subspan(2)};
}

}  // namespace hostloom::decode::seed
