#pragma once
// What a GET /history asks for, read from its query: `since` (Unix seconds;
// the oldest kept second when left out), and at most one of `host` (an
// address as the page shows it) and `conversation` (an edge key,
// "source->destination:protocol:port").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "graph/traffic_history.hpp"

namespace hostloom::server {

struct HistoryQuery {
  std::int64_t since = INT64_MIN;
  std::optional<IpAddress> host;
  std::optional<graph::ConversationKey> conversation;
  std::string subject;  // the host's or conversation's text as asked
};

// A failure says which parameter is wrong.
Result<HistoryQuery> readHistoryQuery(std::string_view rawQuery);

// "source->destination:protocol:port", the edge key's text form.
std::optional<graph::ConversationKey> conversationOfText(std::string_view text);

}  // namespace hostloom::server
