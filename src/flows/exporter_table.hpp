#pragma once
// The exporters a decoder has heard, each with its observation domains, and
// in each domain the templates and the sequence numbers. Bounded by
// FlowLimits: a full table hands a new sender the slot of the quietest
// sender that never delivered a flow, or else of the exporter heard least
// recently once that one has been quiet long enough.
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/collector_stats.hpp"
#include "flows/flow_limits.hpp"
#include "flows/flow_record.hpp"
#include "flows/sequence_tracker.hpp"
#include "flows/template_plan.hpp"

namespace hostloom::flows {

struct DomainState {
  explicit DomainState(std::uint32_t id, SequenceTracker::Counts counts)
      : id(id), sequence(counts) {}
  std::uint32_t id;
  SequenceTracker sequence;
  std::unordered_map<std::uint16_t, TemplatePlan> templates;
};

struct ExporterState {
  ExporterAddress address;
  std::chrono::steady_clock::time_point lastHeard{};
  std::vector<DomainState> domains;
  ExporterStats counts;  // address and domains filled in when copied out

  // The domain `id`, made when there is room; nullptr when there is none.
  DomainState* domain(std::uint32_t id, SequenceTracker::Counts counts, const FlowLimits& limits);
  std::size_t templateCount() const noexcept;
};

class ExporterTable {
 public:
  explicit ExporterTable(const FlowLimits& limits) : limits_(limits) {}

  // The slot of `from`, made (or taken over) when there is room; nullopt
  // when the table is full of exporters heard recently.
  std::optional<std::uint16_t> find(const ExporterAddress& from,
                                    std::chrono::steady_clock::time_point now);

  ExporterState& at(std::uint16_t slot) noexcept { return exporters_[slot]; }
  const ExporterState& at(std::uint16_t slot) const noexcept { return exporters_[slot]; }
  const std::vector<ExporterState>& all() const noexcept { return exporters_; }

 private:
  struct AddressHash {
    std::size_t operator()(const ExporterAddress& a) const noexcept;
  };
  std::optional<std::uint16_t> takeOverQuietest(const ExporterAddress& from,
                                                std::chrono::steady_clock::time_point now);

  const FlowLimits& limits_;
  std::vector<ExporterState> exporters_;
  std::unordered_map<ExporterAddress, std::uint16_t, AddressHash> slots_;
};

}  // namespace hostloom::flows
