#pragma once
// The capture's counters as GET /stats answers them: one flat object the
// page's health strip reads, with the frames left out grouped by why.
#include <cstdint>
#include <string>

#include "common/capture_stats.hpp"

namespace hostloom::server::json {

// Appends {"interface":...,"framesRead":...,...,"evictedEdges":...} and a
// line feed. `evictedEdges` is the graph's, not the capture's. While a
// capture file is shown, a last member "file" says how far it was read:
// {"frames":...,"seconds":...,"secondsRead":...,"done":...} and, when the
// reading stopped short of the file's end, "error".
void writeStats(std::string& out, const CaptureStats& stats, std::uint64_t evictedEdges);

}  // namespace hostloom::server::json
