#pragma once
// The host name a DHCP client gives for itself (option 12) in its requests,
// bound to the address it holds (ciaddr) or asks for (option 50).
#include <cstddef>
#include <span>

#include "names/name_sink.hpp"

namespace hostloom::names {

// Reads one BOOTP/DHCP message (the UDP payload). Server replies, requests
// without a name or without an address, and declines (which report an
// address someone else holds) give nothing.
void readDhcpRequest(std::span<const std::byte> message, NameSink& sink);

}  // namespace hostloom::names
