#pragma once
// Compiling a filter, bounded. libpcap's optimiser grows faster than the
// expression: a filter of a thousand terms takes half a minute and a
// hundred megabytes, and a host name in it makes libpcap ask the resolver.
// So the compile runs apart from the caller, in a helper process on Linux
// (killed at the time limit, its memory capped, its names looked up in
// local files only), on a thread of its own on Windows (given up at the
// time limit).
#include <chrono>
#include <cstddef>
#include <string>

#include "capture/pcap_api.hpp"
#include "common/result.hpp"

namespace hostloom::capture {

struct CompileLimits {
  std::chrono::milliseconds time{2000};
  std::size_t memoryBytes = std::size_t{256} << 20;  // beyond what the process holds already
};

// The user's part alone must compile (so it cannot reach outside the
// brackets it is put in), then `whole`, the expression the handle gets; its
// program is returned. A failure is a message for the client.
Result<pcapi::FilterProgram> compileBounded(int linkType, int snapshotLength,
                                            const std::string& userPart, const std::string& whole,
                                            const CompileLimits& limits = {});

}  // namespace hostloom::capture
