#include "server/json/additions.hpp"

namespace hostloom::server::json {

std::optional<Additions> parseAdditions(std::string_view list) {
  Additions additions;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "bytes") {
      additions.bytes = true;
    } else if (!name.empty()) {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return additions;
}

}  // namespace hostloom::server::json
