// Writes each sample frame as one seed file for the decoder's fuzzer: two
// bytes of link type (big-endian), then the frame.
//   decode_write_seeds <directory>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sample_frames.hpp"
#include "seed_format.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  for (const auto& frame : hostloom::decode::testing::sampleFrames()) {
    std::ofstream out(directory / frame.name, std::ios::binary | std::ios::trunc);
    hostloom::decode::seed::write(out, frame.linkType, std::as_bytes(std::span(frame.bytes)));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (directory / frame.name).c_str());
      return 1;
    }
  }
  return 0;
}
