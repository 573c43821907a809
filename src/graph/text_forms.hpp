#pragma once
// The node ID, edge key and edge label text forms: the one definition the
// graph, the message writer, the tests and (by recomputation) the page rely
// on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/decimal_digits.hpp"

namespace hostloom::graph {

// "node-%d-%s" over the node counter and the address text.
std::string nodeId(std::int64_t counter, std::string_view address);
// "%s->%s:%s:%d" over source ID, target ID, protocol and port.
std::string edgeKey(std::string_view sourceId, std::string_view targetId, std::string_view protocol,
                    std::uint16_t dstPort);
// "%s:%d (%d)" over protocol, port and count.
std::string edgeLabel(std::string_view protocol, std::uint16_t dstPort, std::int64_t count);

// Room putEdgeLabelTail needs at `out`; less is kept.
inline constexpr std::size_t kEdgeLabelTailRoom = 2 * DecimalDigits::kWriteSize + 4;

// Writes the label's part after the protocol, ":%d (%d)", and returns its
// end. It is plain ASCII, so a writer that puts the protocol its own way (the
// JSON writer escapes it) writes that, then this.
inline char* putEdgeLabelTail(char* out, const DecimalDigits& dstPort, const DecimalDigits& count) {
  *out++ = ':';
  out = dstPort.putInto(out);
  *out++ = ' ';
  *out++ = '(';
  out = count.putInto(out);
  *out++ = ')';
  return out;
}

// Sets `out` to edgeKey(sourceId, targetId, protocol, dstPort), reusing its
// buffer: the drain forms many keys to compare, none to keep, and writers
// of whole graphs form one per edge.
void assignEdgeKey(std::string& out, std::string_view sourceId, std::string_view targetId,
                   std::string_view protocol, std::uint16_t dstPort);

namespace detail {

// Sets `out` to nodeId(counter, address), reusing its buffer: the drain forms
// both ends' IDs for every edge it hands out.
void assignNodeIdText(std::string& out, std::int64_t counter, std::string_view address);

// The counter value in a node ID formed by nodeId; false for any other text.
bool nodeNumberOf(std::string_view id, std::int64_t& counter);

// Sets `out` to edgeLabel(protocol, dstPort, count), reusing its buffer: the
// drain forms one label per journal entry.
void assignEdgeLabel(std::string& out, std::string_view protocol, std::uint16_t dstPort,
                     std::int64_t count);

}  // namespace detail

}  // namespace hostloom::graph
