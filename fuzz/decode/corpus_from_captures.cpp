// Turns every frame of the capture files in a folder into one seed for
// fuzz_decode.
//   decode_corpus_from_captures <captures folder> <seed folder>
#include <cstddef>
#include <span>

#include "seeds_from_captures.hpp"

int main(int argc, char** argv) {
  return hostloom::decode::seed::seedsFromCaptures(
      argc, argv, [](std::span<const std::byte>, int) { return true; });
}
