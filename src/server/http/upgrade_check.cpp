/*
 * Decides whether a request may become a WebSocket by running a fixed chain of tests and returning
 * a status and reason at the first one that fails. Header values are tested with hasToken and the
 * key with isHandshakeKey; no state is kept, and an empty result means every test passed.
 */
#include "server/http/upgrade_check.hpp"

#include <algorithm>

#include "common/ascii_text.hpp"
#include "server/http/origin_rules.hpp"

namespace hostloom::server::http {
namespace {

constexpr std::string_view kNotWebSocket =
    "websocket: the client is not using the websocket protocol: ";

// The result views the same bytes as `text`; a piece made only of blanks comes back empty.
std::string_view trimSpaceAndTab(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The cast is needed because std::isalnum is undefined for a negative char. '=' is refused, so
// padding cannot stand among the first 22 characters.
bool isBase64Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

}  // namespace

bool hasToken(std::string_view headerValue, std::string_view token) {
  while (true) {
    const auto comma = headerValue.find(',');
    // For "keep-alive, Upgrade" the first pass compares "keep-alive" and the second "Upgrade".
    // With no comma left, substr takes the whole rest.
    if (asciiEqualsIgnoringCase(trimSpaceAndTab(headerValue.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    headerValue.remove_prefix(comma + 1);
  }
}

// The size test must come first: `key.end() - 2` needs at least two characters.
bool isHandshakeKey(std::string_view key) {
  // 16 bytes encode to 22 characters and two padding characters.
  return key.size() == 24 && key.ends_with("==") &&
         std::all_of(key.begin(), key.end() - 2, isBase64Char);
}

std::optional<UpgradeFailure> checkUpgrade(const UpgradeRequest& request) {
  // A page of another origin is refused before anything else is looked at.
  if (!passesSameOrigin(request.origin, request.host)) {
    return UpgradeFailure{403, "websocket: request origin not allowed"};
  }
  if (!hasToken(request.connection, "upgrade")) {
    return UpgradeFailure{
        400, std::string(kNotWebSocket) + "'upgrade' token not found in 'Connection' header"};
  }
  if (!hasToken(request.upgrade, "websocket")) {
    return UpgradeFailure{
        400, std::string(kNotWebSocket) + "'websocket' token not found in 'Upgrade' header"};
  }
  // Tested after both headers, so a POST without the 'upgrade' token gets 400, not 405.
  if (request.method != "GET") {
    return UpgradeFailure{405, std::string(kNotWebSocket) + "request method is not GET"};
  }
  if (!hasToken(request.version, "13")) {
    return UpgradeFailure{
        400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  }
  if (!isHandshakeKey(request.key)) {
    return UpgradeFailure{400,
                          "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must "
                          "be Base64 encoded value of 16-byte in length"};
  }
  return std::nullopt;
}

}  // namespace hostloom::server::http
