#pragma once
// Reads NetFlow v5, NetFlow v9 and IPFIX datagrams (told apart by their
// version field) into flow records, keeping per exporter and observation
// domain the templates and sequence numbers the next datagram is read with.
// All state stays within FlowLimits; what passes a bound is refused and
// counted. No socket and no clock of its own: the caller passes both in,
// so tests and the fuzzer drive it from bytes alone. Not thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/collector_stats.hpp"
#include "flows/flow_limits.hpp"
#include "flows/flow_record.hpp"

namespace hostloom::flows {

class FlowDecoder {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FlowDecoder(FlowLimits limits = {});
  FlowDecoder(const FlowDecoder&) = delete;
  FlowDecoder& operator=(const FlowDecoder&) = delete;
  ~FlowDecoder();

  // Appends the flow records of `datagram`, sent by `from`, to `out`.
  void decode(const ExporterAddress& from, std::span<const std::byte> datagram,
              Clock::time_point now, std::vector<FlowRecord>& out);

  // Counts a datagram refused before decoding (a sender not accepted).
  void refuseSender() noexcept;

  // Counters of the exporters in the table now, in order of their slots.
  CollectorStats stats() const;

  // The exporter in a record's slot.
  ExporterAddress exporterAt(std::uint16_t slot) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostloom::flows
