#pragma once
// Offline runs of the capture pipeline over a pcap or pcapng file, with the
// same decoder, batcher and graph as a live capture.
#include <cstdint>
#include <cstdio>
#include <string>

namespace hostloom::replay {

struct Summary {
  std::uint64_t frames = 0;
  std::uint64_t records = 0;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  double seconds = 0;
};

struct Outcome {
  Summary summary;
  std::string error;  // empty on success
};

// Both modes open and buffer the file the same way, so their rates compare.
//
// Pipeline: every frame is decoded, its record batched 100 at a time into
// the graph with the batcher's 100 ms tick driven by elapsed time on the
// reading thread; a second thread drains the graph's journal every 200 ms
// with a real timer, as the server does.
Outcome runPipeline(const std::string& path);

// Floor: reads every frame and touches one byte of it, nothing else.
Outcome readFloor(const std::string& path);

// Writes one line per record: frame number (from 1), SrcIP, DstIP, SrcMAC,
// DstMAC, Protocol, SrcPort, DstPort, separated by tabs.
Outcome printRecords(const std::string& path, std::FILE* out);

void printSummary(const Summary& summary, std::FILE* out);

}  // namespace hostloom::replay
