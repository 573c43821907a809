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

// libpcap's status codes that come with a message of the handle's own
// (PCAP_ERROR, PCAP_ERROR_NO_SUCH_DEVICE, PCAP_ERROR_PERM_DENIED,
// PCAP_ERROR_PROMISC_PERM_DENIED); the same numbers on both platforms.
inline constexpr int kStatusError = -1;
inline constexpr int kStatusNoSuchDevice = -5;
inline constexpr int kStatusPermissionDenied = -8;
inline constexpr int kStatusPromiscuousPermissionDenied = -11;

// Why activating a handle on `device` failed, worded as pcap_open_live words
// it, so a failed open reads the same however the handle was made:
// "device: message", "device: status (message)" or "device: status".
std::string activationError(const std::string& device, int status, const std::string& statusText,
                            const std::string& handleMessage);

}  // namespace hostloom::capture::pcapi
