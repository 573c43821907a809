#pragma once
// The kernel filter every capture handle gets. The server's own connections
// are left out: a page watching a capture on the loopback interface would
// otherwise see its own updates as traffic, and every update would make the
// next one bigger.
#include <cstdint>
#include <optional>
#include <string>

namespace hostloom::capture {

// The server's listening socket: a loopback address (IPv4 dotted or IPv6
// without brackets) and its TCP port.
struct OwnEndpoint {
  std::string address;
  std::uint16_t port = 0;
};

// What a handle captures. Empty parts leave nothing out.
struct CaptureFilter {
  std::string userExpression;  // a libpcap filter expression chosen by the user
  std::optional<OwnEndpoint> ownEndpoint;
};

// The TCP packets to or from `own`, in both directions.
std::string ownTrafficExpression(const OwnEndpoint& own);

// The one expression for a handle, "(user) and not (own)"; empty when the
// filter leaves everything in.
std::string filterExpression(const CaptureFilter& filter);

}  // namespace hostloom::capture
