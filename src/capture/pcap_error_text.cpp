/*
 * Turns libpcap's failure reports into owned strings, from either a fixed-size error buffer or an
 * activation status with its texts.
 */
#include "capture/pcap_error_text.hpp"

#include <cstring>

namespace hostloom::capture::pcapi {

std::string errorText(const char* buffer) {
  // The search is bounded because strlen would run past a buffer that holds no zero.
  const void* zero = std::memchr(buffer, 0, kErrorBufferSize);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : kErrorBufferSize;
  return std::string(buffer, length);
}

std::string activationError(const std::string& device, int status, const std::string& statusText,
                            const std::string& handleMessage) {
  if (status == kStatusError) return device + ": " + handleMessage;
  if (status == kStatusNoSuchDevice || status == kStatusPermissionDenied ||
      status == kStatusPromiscuousPermissionDenied) {
    return device + ": " + statusText + " (" + handleMessage + ")";
  }
  // Any other status, such as -4, drops handleMessage, since only the codes above come with one.
  return device + ": " + statusText;
}

}  // namespace hostloom::capture::pcapi
