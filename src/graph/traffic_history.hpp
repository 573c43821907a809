#pragma once
// What the capture did second by second, kept in memory for a bounded time:
// totals of every second for an hour, and the packets and bytes of the
// busiest hosts and conversations of every second for ten minutes.
//
//   batch --add--> the open second --(a later second arrives)--> rings
//
// Seconds are whole Unix seconds of the clock that feeds it: the wall clock
// for live capture, the frames' own stamps for a capture file. A second is
// closed when a later one is fed or the clock is advanced past it; closing
// costs what its busiest sets need, whatever the size of the graph.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/net_address.hpp"
#include "common/packet_info.hpp"
#include "common/transport_protocol.hpp"

namespace hostloom::graph {

struct HistorySettings {
  std::int64_t captureSeconds = 3600;  // totals kept per second
  std::int64_t detailSeconds = 600;    // per host and per conversation
  std::size_t busiestHosts = 1000;     // kept of every second
  std::size_t busiestConversations = 1000;
  // Keys the open second counts before its busiest sets are chosen; keys
  // past it in one second are left out of its detail (its totals stay whole).
  std::size_t openKeys = 1u << 16;
};

// The settings whose detail fits `budgetBytes` at most, keeping the hour of
// totals and the ten minutes of detail: the busiest sets shrink to fit.
HistorySettings historySettingsWithin(std::size_t budgetBytes);

// One conversation as the graph keys its edges.
struct ConversationKey {
  IpAddress source;
  IpAddress target;
  TransportProtocol protocol = TransportProtocol::TCP;
  std::uint16_t dstPort = 0;
  friend bool operator==(const ConversationKey&, const ConversationKey&) = default;
};

struct SecondTotals {
  std::int64_t t = 0;  // Unix seconds
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t newHosts = 0;
  std::uint64_t newConversations = 0;
  std::uint64_t drops = 0;  // frames the kernel or the interface dropped
};

// A host's or a conversation's second. `kept` is false where the second's
// busiest set was full and it was not in it: then its figures are unknown
// (at most those of the quietest kept), never guessed as zero.
struct SeriesPoint {
  std::int64_t t = 0;
  bool kept = true;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

// What the graph made in all, as Graph::made() counts it.
struct MadeCounts {
  std::uint64_t hosts = 0;
  std::uint64_t conversations = 0;
};

class TrafficHistory {
 public:
  explicit TrafficHistory(HistorySettings settings = {});
  TrafficHistory(const TrafficHistory&) = delete;
  TrafficHistory& operator=(const TrafficHistory&) = delete;
  ~TrafficHistory();

  // Folds `batch` into second `t`, with what the graph had made in all once
  // it folded the batch. A second earlier than the open one counts in the
  // open one: time seen going back is not rewritten.
  void add(std::span<const PacketInfo> batch, std::int64_t t, MadeCounts made);

  // Closes every second before `t` (live capture calls it once a second,
  // so idle seconds are kept as zeros), and counts `dropsInAll` (since the
  // capture began) against what it had been told before.
  void advanceTo(std::int64_t t, std::optional<std::uint64_t> dropsInAll = std::nullopt);

  // Kept seconds from `since` on, oldest first; the open second last.
  std::vector<SecondTotals> capture(std::int64_t since) const;
  // One host's or conversation's kept seconds from `since` on, oldest first,
  // the open second last; empty when no detail is kept.
  std::vector<SeriesPoint> host(const IpAddress& address, std::int64_t since) const;
  std::vector<SeriesPoint> conversation(const ConversationKey& key, std::int64_t since) const;

  // The oldest second with detail, none before the first second.
  std::optional<std::int64_t> detailFrom() const;
  const HistorySettings& settings() const noexcept { return settings_; }
  // Bytes the rings hold now, with their reserved room.
  std::size_t memoryBytes() const;

 private:
  struct Detail;
  std::optional<std::int64_t> detailFromUnlocked() const;
  void openSecond(std::int64_t t);

  const HistorySettings settings_;
  mutable std::mutex mutex_;
  std::unique_ptr<Detail> detail_;
  std::vector<SecondTotals> totals_;   // ring of captureSeconds
  std::optional<std::int64_t> first_;  // the first second seen
  std::int64_t open_ = 0;              // the open second, when first_ is set
  MadeCounts made_;
  std::optional<std::uint64_t> drops_;
};

}  // namespace hostloom::graph
