// Turns the frames of the capture files in a folder that reach a name
// reader into seeds for fuzz_names.
//   names_corpus_from_captures <captures folder> <seed folder>
#include <cstddef>
#include <span>

#include "decode/decoder.hpp"
#include "names/name_reader.hpp"
#include "seeds_from_captures.hpp"

int main(int argc, char** argv) {
  return hostloom::decode::seed::seedsFromCaptures(
      argc, argv, [](std::span<const std::byte> frame, int linkType) {
        return hostloom::names::namePayloadOf(hostloom::decode::decode(frame, linkType)) !=
               hostloom::names::NamePayload::None;
      });
}
