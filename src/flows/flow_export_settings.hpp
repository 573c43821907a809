#pragma once
// What --export-ipfix and its companions ask of the IPFIX exporter.
#include <chrono>
#include <cstdint>
#include <optional>

#include "flows/collect_address.hpp"

namespace hostloom::flows {

struct ExportSettings {
  std::optional<UdpEndpointText> to;  // none: no export
  // A flow still active is exported this often, and one that went quiet
  // once it has been quiet this long (RFC 7011's active and idle timeouts).
  std::chrono::seconds activeTimeout{60};
  std::chrono::seconds idleTimeout{15};
  std::uint32_t observationDomain = 0;
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

}  // namespace hostloom::flows
