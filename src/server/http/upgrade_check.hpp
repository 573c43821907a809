#pragma once
// The tests a WebSocket upgrade request must pass before the handshake is
// answered, in the order a failure is reported.
#include <optional>
#include <string>
#include <string_view>

#include "server/http/origin_rules.hpp"

namespace hostloom::server::http {

struct UpgradeRequest {
  std::string_view method;
  std::string_view connection;  // every Connection header, joined by ","
  std::string_view upgrade;
  std::string_view version;  // Sec-WebSocket-Version
  std::string_view key;      // Sec-WebSocket-Key
  RequestOrigin origin;
  std::string_view host;
};

struct UpgradeFailure {
  unsigned status;
  std::string reason;  // logged after "Failed to upgrade to websocket:"
};

std::optional<UpgradeFailure> checkUpgrade(const UpgradeRequest& request);

// Comma-separated tokens, optional spaces and tabs around each, compared
// ignoring ASCII case.
bool hasToken(std::string_view headerValue, std::string_view token);

// Standard base64 (with padding) of exactly 16 bytes.
bool isHandshakeKey(std::string_view key);

}  // namespace hostloom::server::http
