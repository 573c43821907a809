// The node ID, edge key and edge label text forms: the one definition the
// server, the tests and (by recomputation) the page rely on.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "graph/graph_types.hpp"

namespace hostloom {
namespace {

// The decimal digits of a number, on the stack.
struct Decimal {
  char digits[24];
  std::size_t size;
  explicit Decimal(std::int64_t value)
      : size(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                      digits)) {}
  std::string_view view() const { return {digits, size}; }
};

// Joins the parts into a string reserved to its exact length, so a text of
// up to 15 characters stays in the string's inline buffer (no allocation).
template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace

std::string nodeId(std::int64_t counter, std::string_view address) {
  return join("node-", Decimal(counter).view(), "-", address);
}

std::string edgeKey(std::string_view sourceId, std::string_view targetId, std::string_view protocol,
                    std::uint16_t dstPort) {
  return join(sourceId, "->", targetId, ":", protocol, ":", Decimal(dstPort).view());
}

std::string edgeLabel(std::string_view protocol, std::uint16_t dstPort, std::int64_t count) {
  return join(protocol, ":", Decimal(dstPort).view(), " (", Decimal(count).view(), ")");
}

}  // namespace hostloom
