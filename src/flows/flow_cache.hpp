#pragma once
// The exporter's flows: one per edge of the graph (source, destination,
// protocol, destination port), with the packets and bytes since it was last
// exported. A flow is due once it has been idle for the idle timeout (then
// it is forgotten) or active for the active timeout (then its counts start
// again). Not thread-safe; the exporter guards it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/packet_info.hpp"
#include "flows/ipfix_encoder.hpp"

namespace hostloom::flows {

class FlowCache {
 public:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;

  FlowCache(std::chrono::seconds activeTimeout, std::chrono::seconds idleTimeout)
      : active_(activeTimeout), idle_(idleTimeout) {}

  void add(std::span<const PacketInfo> records, Clock::time_point now, WallClock::time_point wall);

  // The flows due at `now`, or every flow when `all` (at the end).
  std::vector<ExportedFlow> takeDue(Clock::time_point now, bool all = false);

  std::size_t size() const noexcept { return flows_.size(); }

 private:
  struct Key {
    IpAddress src;
    IpAddress dst;
    TransportProtocol protocol;
    std::uint16_t dstPort;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Pending {
    std::uint16_t srcPort = 0;  // of the latest packet: an edge has no one source port
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    Clock::time_point activeSince{};
    Clock::time_point lastSeen{};
  };
  static ExportedFlow exported(const Key& key, const Pending& pending);

  std::chrono::seconds active_;
  std::chrono::seconds idle_;
  std::unordered_map<Key, Pending, KeyHash> flows_;
};

}  // namespace hostloom::flows
