#pragma once
// The body of the seed makers that run at CI time: every frame of the
// capture files in a folder that `keep` accepts becomes one seed (see
// seed_format.hpp), cut at the live snapshot length.
//   <maker> <captures folder> <seed folder>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "seed_format.hpp"

namespace hostloom::decode::seed {

inline constexpr std::size_t kSnapshotLength = 1024;

namespace capture_seeds_detail {

namespace fs = std::filesystem;
using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

inline bool writeSeed(const fs::path& path, int linkType, std::span<const std::byte> frame) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  write(out, linkType, frame);
  return static_cast<bool>(out);
}

// Returns the number of seeds written from `file`, or -1 on a write error.
template <typename Keep>
long seedsFromFile(const fs::path& file, const fs::path& seeds, const Keep& keep) {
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
    if (!keep(frame, linkType)) continue;
    if (!writeSeed(seed, linkType, frame)) {
      std::fprintf(stderr, "cannot write %s\n", seed.c_str());
      return -1;
    }
    ++count;
  }
  return count;
}

}  // namespace capture_seeds_detail

// What a seed maker's main returns: 0 when done, 1 on a missing folder or a
// write error, 2 on a wrong command line.
template <typename Keep>
int seedsFromCaptures(int argc, char** argv, const Keep& keep) {
  namespace fs = std::filesystem;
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
    const long written = capture_seeds_detail::seedsFromFile(entry.path(), seeds, keep);
    if (written < 0) return 1;
    total += written;
  }
  std::printf("%ld seeds from %s\n", total, captures.c_str());
  return 0;
}

}  // namespace hostloom::decode::seed
