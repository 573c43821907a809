// Turns the frames of the capture files in a folder that reach a name
// reader into seeds for fuzz_names (two bytes of link type, big-endian,
// then the frame, cut at the live snapshot length).
//   names_corpus_from_captures <captures folder> <seed folder>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "decode/decoder.hpp"
#include "names/name_reader.hpp"
#include "seed_format.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSnapshotLength = 1024;

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

bool writeSeed(const fs::path& path, int linkType, std::span<const std::byte> frame) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  hostloom::decode::seed::write(out, linkType, frame);
  return static_cast<bool>(out);
}

// Returns the number of seeds written from `file`, or -1 on a write error.
long seedsFromFile(const fs::path& file, const fs::path& seeds) {
  char error[PCAP_ERRBUF_SIZE] = {};
  PcapHandle handle(pcap_open_offline(file.c_str(), error), &pcap_close);
  if (!handle) {
    std::fprintf(stderr, "skipping %s: %s\n", file.c_str(), error);
    return 0;
  }
  const int linkType = pcap_datalink(handle.get());
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  long count = 0;
  long index = 0;
  while (pcap_next_ex(handle.get(), &header, &data) == 1) {
    const std::size_t length = std::min<std::size_t>(header->caplen, kSnapshotLength);
    const auto frame = std::as_bytes(std::span(data, length));
    const fs::path seed = seeds / (file.stem().string() + "-" + std::to_string(index++));
    if (!hostloom::names::mayCarryNames(hostloom::decode::decode(frame, linkType))) continue;
    if (!writeSeed(seed, linkType, frame)) {
      std::fprintf(stderr, "cannot write %s\n", seed.c_str());
      return -1;
    }
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <captures folder> <seed folder>\n", argv[0]);
    return 2;
  }
  const fs::path captures = argv[1];
  const fs::path seeds = argv[2];
  std::error_code ignored;
  if (!fs::is_directory(captures, ignored)) {
    std::fprintf(stderr, "no capture folder at %s\n", captures.c_str());
    return 1;
  }
  fs::create_directories(seeds);
  long total = 0;
  for (const auto& entry : fs::directory_iterator(captures)) {
    const auto extension = entry.path().extension();
    if (extension != ".pcap" && extension != ".pcapng") continue;
    const long written = seedsFromFile(entry.path(), seeds);
    if (written < 0) return 1;
    total += written;
  }
  std::printf("%ld seeds from %s\n", total, captures.c_str());
  return 0;
}
