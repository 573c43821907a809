#include "graph/text_forms.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

namespace hostloom::graph {
namespace {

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
  return join("node-", DecimalDigits(counter).view(), "-", address);
}

std::string edgeKey(std::string_view sourceId, std::string_view targetId, std::string_view protocol,
                    std::uint16_t dstPort) {
  std::string key;
  assignEdgeKey(key, sourceId, targetId, protocol, dstPort);
  return key;
}

void assignEdgeKey(std::string& out, std::string_view sourceId, std::string_view targetId,
                   std::string_view protocol, std::uint16_t dstPort) {
  const DecimalDigits port(dstPort);
  constexpr std::string_view kArrow = "->";
  out.clear();
  // Exact, so a key of up to 15 characters stays in the inline buffer.
  out.reserve(sourceId.size() + kArrow.size() + targetId.size() + protocol.size() + 2 +
              port.view().size());
  out.append(sourceId).append(kArrow).append(targetId).append(1, ':').append(protocol);
  out.append(1, ':').append(port.view());
}

std::string edgeLabel(std::string_view protocol, std::uint16_t dstPort, std::int64_t count) {
  std::string label;
  detail::assignEdgeLabel(label, protocol, dstPort, count);
  return label;
}

namespace detail {

void assignNodeIdText(std::string& out, std::int64_t counter, std::string_view address) {
  constexpr std::string_view kPrefix = "node-";
  const DecimalDigits number(counter);
  out.clear();
  out.reserve(kPrefix.size() + number.view().size() + 1 + address.size());
  out.append(kPrefix).append(number.view()).append(1, '-').append(address);
}

bool nodeNumberOf(std::string_view id, std::int64_t& counter) {
  constexpr std::string_view kPrefix = "node-";
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  const char* first = id.data() + kPrefix.size();
  const char* last = id.data() + id.size();
  const auto [end, error] = std::from_chars(first, last, counter);
  return error == std::errc{} && end != first && end != last && *end == '-';
}

void assignEdgeLabel(std::string& out, std::string_view protocol, std::uint16_t dstPort,
                     std::int64_t count) {
  const DecimalDigits port(dstPort);
  const DecimalDigits total(count);
  // Interned protocol names are short: such a label is formed on the stack
  // and stored with one copy, mostly into the string's inline buffer.
  constexpr std::size_t kShortProtocol = 16;
  if (protocol.size() > kShortProtocol) [[unlikely]] {
    out.resize(protocol.size() + kEdgeLabelTailRoom);
    std::memcpy(out.data(), protocol.data(), protocol.size());
    const char* end = putEdgeLabelTail(out.data() + protocol.size(), port, total);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return;
  }
  char text[kShortProtocol + kEdgeLabelTailRoom];
  std::memcpy(text, protocol.data(), protocol.size());
  const char* end = putEdgeLabelTail(text + protocol.size(), port, total);
  out.assign(text, static_cast<std::size_t>(end - text));
}

}  // namespace detail

}  // namespace hostloom::graph
