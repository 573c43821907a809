#pragma once
// The history as GET /history answers it and opted-in pages receive it:
//   {"capture":[{"t":...,"packets":...,"bytes":...,"newHosts":...,
//     "newConversations":...,"drops":...},...],
//    "detailFrom":T|null,"detailSeconds":...,"captureSeconds":...,
//    "busiest":{"hosts":...,"conversations":...}
//    [,"host"|"conversation":{"id":...,"series":[{"t":...,"packets":...,"bytes":...}
//      or {"t":...,"kept":false},...]}]}
// Seconds are oldest first; the last is the one still counting.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph/traffic_history.hpp"

namespace hostloom::server::json {

struct HistorySeries {
  std::string_view member;  // "host" or "conversation"
  std::string_view id;
  std::span<const graph::SeriesPoint> points;
};

void writeHistory(std::string& out, const graph::HistorySettings& settings,
                  std::span<const graph::SecondTotals> capture,
                  std::optional<std::int64_t> detailFrom,
                  const std::optional<HistorySeries>& series = std::nullopt);

// The message pushed once a second to pages that asked for it: the seconds
// closed since the last one, {"type":"history","capture":[...]}.
void writeHistoryPush(std::string& out, std::span<const graph::SecondTotals> capture);

}  // namespace hostloom::server::json
