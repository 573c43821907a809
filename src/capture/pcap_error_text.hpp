#pragma once
// libpcap reports errors by filling a caller's buffer; both platforms' pcap
// APIs read it back the same way.
#include <cstddef>
#include <string>

#include "capture/pcap_types.hpp"

namespace hostloom::capture::pcapi {

inline constexpr std::size_t kErrorBufferSize = kLibraryErrorBufferSize;

// The text of a libpcap error buffer: up to its first zero byte, and never
// more than the buffer's size when libpcap left no zero.
std::string errorText(const char* buffer);

}  // namespace hostloom::capture::pcapi
