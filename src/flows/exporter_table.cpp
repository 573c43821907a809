#include "flows/exporter_table.hpp"

#include <algorithm>

#include "flows/flow_hash.hpp"

namespace hostloom::flows {

DomainState* ExporterState::domain(std::uint32_t id, SequenceTracker::Counts counts,
                                   const FlowLimits& limits) {
  for (DomainState& domain : domains) {
    if (domain.id == id) return &domain;
  }
  if (domains.size() >= limits.domainsPerExporter) return nullptr;
  return &domains.emplace_back(id, counts);
}

std::size_t ExporterState::templateCount() const noexcept {
  std::size_t count = 0;
  for (const DomainState& domain : domains) count += domain.templates.size();
  return count;
}

std::size_t ExporterTable::AddressHash::operator()(const ExporterAddress& a) const noexcept {
  return static_cast<std::size_t>(mixHash(mixHash(0, a.address), a.port));
}

std::optional<std::uint16_t> ExporterTable::find(const ExporterAddress& from,
                                                 std::chrono::steady_clock::time_point now) {
  if (const auto known = slots_.find(from); known != slots_.end()) {
    exporters_[known->second].lastHeard = now;
    return known->second;
  }
  if (exporters_.size() >= limits_.exporters) return takeOverQuietest(from, now);
  const auto slot = static_cast<std::uint16_t>(exporters_.size());
  exporters_.push_back(ExporterState{from, now, {}, {}});
  slots_.emplace(from, slot);
  return slot;
}

std::optional<std::uint16_t> ExporterTable::takeOverQuietest(
    const ExporterAddress& from, std::chrono::steady_clock::time_point now) {
  if (exporters_.empty()) return std::nullopt;
  const auto quieter = [](const ExporterState& a, const ExporterState& b) {
    return a.lastHeard < b.lastHeard;
  };
  // A sender that never delivered a flow (a spoofed flood, a wrong port)
  // gives its slot up first, however recently heard; one that delivered
  // keeps it until it has been quiet long enough.
  auto taken = exporters_.end();
  for (auto it = exporters_.begin(); it != exporters_.end(); ++it) {
    if (it->counts.records == 0 && (taken == exporters_.end() || quieter(*it, *taken))) taken = it;
  }
  if (taken == exporters_.end()) {
    taken = std::min_element(exporters_.begin(), exporters_.end(), quieter);
    if (now - taken->lastHeard < limits_.exporterQuiet) return std::nullopt;
  }
  slots_.erase(taken->address);
  const auto slot = static_cast<std::uint16_t>(taken - exporters_.begin());
  *taken = ExporterState{from, now, {}, {}};
  slots_.emplace(from, slot);
  return slot;
}

}  // namespace hostloom::flows
