#pragma once
// Private to the graph: the edge label written into an existing string, for
// the drain, which forms one label per journal entry.
#include <cstdint>
#include <string>
#include <string_view>

namespace hostloom::graph::detail {

// Sets `out` to edgeLabel(protocol, dstPort, count), reusing its buffer.
void assignEdgeLabel(std::string& out, std::string_view protocol, std::uint16_t dstPort,
                     std::int64_t count);

}  // namespace hostloom::graph::detail
