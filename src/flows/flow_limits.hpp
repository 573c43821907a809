#pragma once
// The bounds a flow decoder keeps its state within. Whatever would pass one
// is refused and counted, so a flood of spoofed or malformed datagrams costs
// counters, never memory.
#include <chrono>
#include <cstddef>

namespace hostloom::flows {

struct FlowLimits {
  std::size_t exporters = 256;
  std::size_t domainsPerExporter = 16;
  std::size_t templatesPerDomain = 256;
  std::size_t fieldsPerTemplate = 128;
  // A full exporter table gives the slot of the exporter heard least
  // recently to a new one, once that one has been quiet this long (a sender
  // that never delivered a flow gives its slot up at once).
  std::chrono::seconds exporterQuiet{300};
};

}  // namespace hostloom::flows
