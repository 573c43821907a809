#include "server/history_query.hpp"

#include <charconv>

#include "common/ip_address_parse.hpp"
#include "server/http/request_path.hpp"

namespace hostloom::server {
namespace {

template <typename Number>
std::optional<Number> numberOfText(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<IpAddress> addressOfText(std::string_view text) {
  Result<IpAddress> parsed = parseIpAddress(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// Read from the right: IPv6 addresses hold colons too.
std::optional<graph::ConversationKey> conversationOfText(std::string_view text) {
  const auto arrow = text.find("->");
  if (arrow == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(arrow + 2);
  const auto portColon = rest.rfind(':');
  if (portColon == std::string_view::npos) return std::nullopt;
  const auto protocolColon = rest.rfind(':', portColon == 0 ? 0 : portColon - 1);
  if (protocolColon == std::string_view::npos || protocolColon >= portColon) return std::nullopt;
  const auto source = addressOfText(text.substr(0, arrow));
  const auto target = addressOfText(rest.substr(0, protocolColon));
  const auto protocol =
      protocolNamed(rest.substr(protocolColon + 1, portColon - protocolColon - 1));
  const auto port = numberOfText<std::uint16_t>(rest.substr(portColon + 1));
  if (!source || !target || !protocol || !port) return std::nullopt;
  return graph::ConversationKey{*source, *target, *protocol, *port};
}

Result<HistoryQuery> readHistoryQuery(std::string_view rawQuery) {
  HistoryQuery query;
  const auto since = http::queryValue(rawQuery, "since");
  const auto host = http::queryValue(rawQuery, "host");
  const auto conversation = http::queryValue(rawQuery, "conversation");
  if (!since || !host || !conversation) return failure("Invalid query");
  if (*since) {
    const auto value = numberOfText<std::int64_t>(**since);
    if (!value) return failure("Invalid since: Unix seconds expected");
    query.since = *value;
  }
  if (*host && *conversation) return failure("Ask for a host or a conversation, not both");
  if (*host) {
    query.host = addressOfText(**host);
    if (!query.host) return failure("Invalid host: an IPv4 or IPv6 address expected");
    query.subject = **host;
  }
  if (*conversation) {
    query.conversation = conversationOfText(**conversation);
    if (!query.conversation) {
      return failure("Invalid conversation: source->destination:protocol:port expected");
    }
    query.subject = **conversation;
  }
  return query;
}

}  // namespace hostloom::server
