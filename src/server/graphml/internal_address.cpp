#include "server/graphml/internal_address.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>

namespace hostloom::server::graphml {
namespace {

// The leading decimal digits of a part, as the page reads them; none when
// the part does not start with one.
std::optional<int> leadingNumber(std::string_view part) {
  int value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

bool isInternalAddress(std::string_view address) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = address.find('.', start);
    if (count == parts.size()) return false;
    parts[count++] = address.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != parts.size()) return false;
  const std::optional<int> first = leadingNumber(parts[0]);
  if (first == 10) return true;
  if (first == 172) {
    const std::optional<int> second = leadingNumber(parts[1]);
    return second && *second >= 16 && *second <= 31;
  }
  return first == 192 && parts[1] == "168";
}

}  // namespace hostloom::server::graphml
