#pragma once
// Offline runs of the capture pipeline over a pcap or pcapng file, with the
// same decoder, batcher and graph as a live capture.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/json/additions.hpp"

namespace hostloom::replay {

struct Summary {
  std::uint64_t frames = 0;
  std::uint64_t records = 0;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  double seconds = 0;
  std::optional<std::uint64_t> names;  // addresses named; none when names were not read
};

// Every mode reads the file through the capture handle's own reads, opened
// and buffered the same way, so their rates compare. A failure's message
// names the file.
//
// Pipeline: every frame is decoded, its record batched 100 at a time into
// the graph with the batcher's 100 ms tick driven by elapsed time on the
// reading thread; a second thread drains the graph's journal every 200 ms
// with a real timer, as the server does. With `readNames`, every frame also
// goes past the host name reader into a name table, as live capture does.
Result<Summary> runPipeline(const std::string& path, bool readNames = true);

// Floor: reads every frame and touches one byte of it, nothing else.
Result<Summary> readFloor(const std::string& path);

// Writes one line per record: frame number (from 1), SrcIP, DstIP, SrcMAC,
// DstMAC, Protocol, SrcPort, DstPort, separated by tabs. Lines written
// before a read failure stay written.
Result<Summary> printRecords(const std::string& path, std::FILE* out);

// Runs the pipeline and writes the graph as /graph answers it: the full
// snapshot message with its line feed, with the members `additions` asks for.
Result<Summary> printGraph(const std::string& path, std::FILE* out,
                           const server::json::Additions& additions = {});

void printSummary(const Summary& summary, std::FILE* out);

}  // namespace hostloom::replay
