#include "server/json/history_message.hpp"

#include <fmt/format.h>

#include <iterator>

#include "server/json/message_writer.hpp"

namespace hostloom::server::json {
namespace {

void appendSeconds(std::string& out, std::span<const graph::SecondTotals> capture) {
  out += '[';
  bool first = true;
  for (const graph::SecondTotals& s : capture) {
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out),
                   "{{\"t\":{},\"packets\":{},\"bytes\":{},\"newHosts\":{},"
                   "\"newConversations\":{},\"drops\":{}}}",
                   s.t, s.packets, s.bytes, s.newHosts, s.newConversations, s.drops);
  }
  out += ']';
}

void appendSeries(std::string& out, const HistorySeries& series) {
  out += ",\"";
  out += series.member;
  out += "\":{\"id\":";
  appendString(out, series.id);
  out += ",\"series\":[";
  bool first = true;
  for (const graph::SeriesPoint& p : series.points) {
    if (!first) out += ',';
    first = false;
    if (p.kept) {
      fmt::format_to(std::back_inserter(out), "{{\"t\":{},\"packets\":{},\"bytes\":{}}}", p.t,
                     p.packets, p.bytes);
    } else {
      fmt::format_to(std::back_inserter(out), "{{\"t\":{},\"kept\":false}}", p.t);
    }
  }
  out += "]}";
}

}  // namespace

void writeHistory(std::string& out, const graph::HistorySettings& settings,
                  std::span<const graph::SecondTotals> capture,
                  std::optional<std::int64_t> detailFrom,
                  const std::optional<HistorySeries>& series) {
  out += "{\"capture\":";
  appendSeconds(out, capture);
  out += ",\"detailFrom\":";
  out += detailFrom ? std::to_string(*detailFrom) : std::string("null");
  fmt::format_to(std::back_inserter(out),
                 ",\"detailSeconds\":{},\"captureSeconds\":{},\"busiest\":{{\"hosts\":{},"
                 "\"conversations\":{}}}",
                 settings.detailSeconds, settings.captureSeconds, settings.busiestHosts,
                 settings.busiestConversations);
  if (series) appendSeries(out, *series);
  out += "}\n";
}

void writeHistoryPush(std::string& out, std::span<const graph::SecondTotals> capture) {
  out += "{\"type\":\"history\",\"capture\":";
  appendSeconds(out, capture);
  out += '}';
}

}  // namespace hostloom::server::json
