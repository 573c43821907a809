#include "capture/pcap_error_text.hpp"

#include <cstring>

namespace hostloom::capture::pcapi {

std::string errorText(const char* buffer) {
  const void* zero = std::memchr(buffer, 0, kErrorBufferSize);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : kErrorBufferSize;
  return std::string(buffer, length);
}

}  // namespace hostloom::capture::pcapi
