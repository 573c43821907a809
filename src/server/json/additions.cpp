#include "server/json/additions.hpp"

#include <string>

namespace hostloom::server::json {

namespace {

// The list with %2C (either case) read as a comma; any other escape is
// left as sent, so it names no addition and the list is refused.
std::string commasDecoded(std::string_view value) {
  std::string list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && value[i + 1] == '2' &&
        (value[i + 2] == 'C' || value[i + 2] == 'c')) {
      list += ',';
      i += 2;
    } else {
      list += value[i];
    }
  }
  return list;
}

}  // namespace

std::optional<Additions> additionsFromQuery(std::string_view rawQuery) {
  Additions additions;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view parameter = rawQuery.substr(0, amp);
    constexpr std::string_view kWith = "with=";
    if (parameter.starts_with(kWith)) {
      const auto named = parseAdditions(commasDecoded(parameter.substr(kWith.size())));
      if (!named) return std::nullopt;
      additions.bytes = additions.bytes || named->bytes;
      additions.conversations = additions.conversations || named->conversations;
    }
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
  return additions;
}

std::optional<Additions> parseAdditions(std::string_view list) {
  Additions additions;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "bytes") {
      additions.bytes = true;
    } else if (name == "conversations") {
      additions.conversations = true;
    } else if (!name.empty()) {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return additions;
}

}  // namespace hostloom::server::json
