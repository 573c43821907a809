// The node ID, edge key and edge label text forms: the one definition the
// server, the tests and (by recomputation) the page rely on.
#include "graph/text_forms.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "graph/graph_types.hpp"

namespace hostloom::graph {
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

// Writes the decimal digits of `value` (1 to 20 of them) and returns how
// many: counted first, then written from the last, with no call.
std::size_t writeDigits(std::uint64_t value, char* out) {
  std::size_t count = 1;
  for (std::uint64_t rest = value; rest >= 10; rest /= 10) ++count;
  for (std::size_t i = count; i-- > 0; value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return count;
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
  std::string label;
  detail::assignEdgeLabel(label, protocol, dstPort, count);
  return label;
}

namespace detail {

void assignEdgeLabel(std::string& out, std::string_view protocol, std::uint16_t dstPort,
                     std::int64_t count) {
  // Interned protocol names are short: such a label is formed on the stack
  // and stored with one copy, mostly into the string's inline buffer.
  constexpr std::size_t kShortProtocol = 16;
  if (protocol.size() > kShortProtocol) [[unlikely]] {
    out = join(protocol, ":", Decimal(dstPort).view(), " (", Decimal(count).view(), ")");
    return;
  }
  char text[kShortProtocol + 1 + 5 + 2 + 20 + 1];
  std::size_t length = protocol.size();
  std::memcpy(text, protocol.data(), length);
  text[length++] = ':';
  length += writeDigits(dstPort, text + length);
  text[length++] = ' ';
  text[length++] = '(';
  if (count < 0) text[length++] = '-';
  // The magnitude as unsigned, so the most negative count has one too.
  const std::uint64_t magnitude =
      count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : std::uint64_t(count);
  length += writeDigits(magnitude, text + length);
  text[length++] = ')';
  out.assign(text, length);
}

}  // namespace detail

}  // namespace hostloom::graph
