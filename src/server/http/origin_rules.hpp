#pragma once
// Which peers may talk to the server: only pages of its own origin, reached
// through a loopback host name, so neither another site nor a rebound DNS
// name can drive or read it.
#include <optional>
#include <string_view>

namespace hostloom::server::http {

// True when the Host header names "localhost", a 127.0.0.0/8 address or
// "[::1]", with or without a port.
bool isLoopbackHost(std::string_view hostHeader);

// The host part ("host:port" as written) of an Origin URL; none when the
// value does not parse as a URL with an authority.
std::optional<std::string_view> originHostPart(std::string_view origin);

// The Origin headers of a request. A browser sends at most one; with more,
// which of them the page's own is cannot be told.
struct RequestOrigin {
  std::optional<std::string_view> value;  // the first Origin header, if any
  bool repeated = false;                  // more than one Origin header
};

// A request without an Origin passes; a repeated Origin never does;
// otherwise the Origin's host part must equal the Host header, ignoring
// ASCII case.
bool passesSameOrigin(const RequestOrigin& origin, std::string_view hostHeader);

}  // namespace hostloom::server::http
