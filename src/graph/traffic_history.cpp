#include "graph/traffic_history.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <compare>
#include <cstring>
#include <limits>
#include <tuple>

#include "graph/fast_hash.hpp"

namespace hostloom::graph {
namespace {

// Totals are summed in 64 bits; a kept second of one host or conversation in
// 32, which holds 4 GB a second and keeps the ten-minute rings small.
std::uint32_t saturated(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::strong_ordering compareAddresses(const IpAddress& a, const IpAddress& b) {
  if (a.version != b.version) return a.version <=> b.version;
  const int order = std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size());
  return order <=> 0;
}

bool keyBefore(const IpAddress& a, const IpAddress& b) {
  return std::is_lt(compareAddresses(a, b));
}

bool keyBefore(const ConversationKey& a, const ConversationKey& b) {
  if (const auto order = compareAddresses(a.source, b.source); std::is_neq(order)) {
    return std::is_lt(order);
  }
  if (const auto order = compareAddresses(a.target, b.target); std::is_neq(order)) {
    return std::is_lt(order);
  }
  return std::tie(a.protocol, a.dstPort) < std::tie(b.protocol, b.dstPort);
}

struct ConversationKeyHash {
  using is_avalanching = void;
  std::size_t operator()(const ConversationKey& key) const noexcept {
    const detail::IpAddressHash hash;
    const std::uint64_t rest = static_cast<std::uint64_t>(key.protocol) << 16 | key.dstPort;
    return detail::foldedMultiply(hash(key.source) ^ rest, hash(key.target) ^ detail::kSeed2);
  }
};

struct Counts {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

template <typename Key>
struct KeptEntry {
  Key key;
  std::uint32_t packets = 0;
  std::uint32_t bytes = 0;
};

// One closed second of one busiest set, sorted by key for lookups.
template <typename Key>
struct Slice {
  std::int64_t t = std::numeric_limits<std::int64_t>::min();
  bool cut = false;  // some of the second's keys were left out
  std::vector<KeptEntry<Key>> entries;
};

std::int64_t ringIndex(std::int64_t t, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  return ((t % n) + n) % n;
}

}  // namespace

// The busiest set of one kind: the open second's counts by key, and the ring
// of closed seconds.
template <typename Key, typename Hash>
class BusiestSet {
 public:
  BusiestSet(std::size_t keep, std::int64_t seconds, std::size_t openKeys)
      : keep_(keep),
        openKeys_(std::max(openKeys, keep)),
        ring_(static_cast<std::size_t>(seconds)) {}

  [[gnu::always_inline]] void add(const Key& key, std::int32_t packets, std::uint32_t bytes) {
    auto found = open_.find(key);
    if (found == open_.end()) {
      if (open_.size() >= openKeys_) [[unlikely]] {
        overflowed_ = true;
        return;
      }
      found = open_.try_emplace(key).first;
    }
    Counts& counts = found->second;
    counts.packets += static_cast<std::uint64_t>(std::max(packets, 0));
    counts.bytes += bytes;
  }

  // Keeps the busiest of the open second by bytes (then packets) as second
  // `t`, and starts the next one empty.
  void close(std::int64_t t) {
    Slice<Key>& slice = slot(t);
    slice.t = t;
    slice.cut = open_.size() > keep_ || overflowed_;
    overflowed_ = false;
    // Chosen in a scratch list, so a kept second never holds more room than
    // its busiest set.
    scratch_.clear();
    for (const auto& [key, counts] : open_) {
      scratch_.push_back({key, saturated(counts.packets), saturated(counts.bytes)});
    }
    if (scratch_.size() > keep_) {
      const auto busier = [](const KeptEntry<Key>& a, const KeptEntry<Key>& b) {
        return std::tie(a.bytes, a.packets) > std::tie(b.bytes, b.packets);
      };
      std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(keep_),
                       scratch_.end(), busier);
      scratch_.resize(keep_);
    }
    slice.entries.assign(scratch_.begin(), scratch_.end());
    std::sort(
        slice.entries.begin(), slice.entries.end(),
        [](const KeptEntry<Key>& a, const KeptEntry<Key>& b) { return keyBefore(a.key, b.key); });
    open_.clear();
  }

  // A second with no traffic at all.
  void keepQuiet(std::int64_t t) {
    Slice<Key>& slice = slot(t);
    slice.t = t;
    slice.cut = false;
    slice.entries.clear();
  }

  SeriesPoint point(const Key& key, std::int64_t t) const {
    SeriesPoint point{t, true, 0, 0};
    const Slice<Key>& slice = ring_[static_cast<std::size_t>(ringIndex(t, ring_.size()))];
    const auto found = std::lower_bound(
        slice.entries.begin(), slice.entries.end(), key,
        [](const KeptEntry<Key>& entry, const Key& k) { return keyBefore(entry.key, k); });
    if (found != slice.entries.end() && found->key == key) {
      point.packets = found->packets;
      point.bytes = found->bytes;
    } else {
      point.kept = !slice.cut;
    }
    return point;
  }

  SeriesPoint openPoint(const Key& key, std::int64_t t) const {
    SeriesPoint point{t, true, 0, 0};
    if (const auto found = open_.find(key); found != open_.end()) {
      point.packets = found->second.packets;
      point.bytes = found->second.bytes;
    }
    return point;
  }

  bool holds(std::int64_t t) const {
    return ring_[static_cast<std::size_t>(ringIndex(t, ring_.size()))].t == t;
  }

  std::size_t memoryBytes() const {
    std::size_t bytes = ring_.capacity() * sizeof(Slice<Key>);
    for (const Slice<Key>& slice : ring_)
      bytes += slice.entries.capacity() * sizeof(KeptEntry<Key>);
    bytes += scratch_.capacity() * sizeof(KeptEntry<Key>);
    return bytes + open_.bucket_count() * (sizeof(std::pair<Key, Counts>) + 1);
  }

 private:
  Slice<Key>& slot(std::int64_t t) {
    return ring_[static_cast<std::size_t>(ringIndex(t, ring_.size()))];
  }

  std::size_t keep_;
  std::size_t openKeys_;
  bool overflowed_ = false;  // the open second met more keys than it counts
  std::vector<Slice<Key>> ring_;
  boost::unordered_flat_map<Key, Counts, Hash> open_;
  std::vector<KeptEntry<Key>> scratch_;
};

struct TrafficHistory::Detail {
  Detail(const HistorySettings& settings)
      : hosts(settings.busiestHosts, settings.detailSeconds, settings.openKeys),
        conversations(settings.busiestConversations, settings.detailSeconds, settings.openKeys) {}
  BusiestSet<IpAddress, detail::IpAddressHash> hosts;
  BusiestSet<ConversationKey, ConversationKeyHash> conversations;
};

HistorySettings historySettingsWithin(std::size_t budgetBytes) {
  HistorySettings settings;
  const std::size_t fixed =
      static_cast<std::size_t>(settings.captureSeconds) * sizeof(SecondTotals) +
      static_cast<std::size_t>(settings.detailSeconds) *
          (sizeof(Slice<IpAddress>) + sizeof(Slice<ConversationKey>));
  const std::size_t perKept = static_cast<std::size_t>(settings.detailSeconds) *
                              (sizeof(KeptEntry<IpAddress>) + sizeof(KeptEntry<ConversationKey>));
  // A quarter of the budget is left to the open second's tables (and the
  // scratch list its busiest are chosen in); a flat table holds at least
  // half its room filled.
  const std::size_t forRings = budgetBytes / 4 * 3;
  const std::size_t keep = forRings > fixed ? (forRings - fixed) / perKept : 0;
  settings.busiestHosts = std::max<std::size_t>(keep, 1);
  settings.busiestConversations = std::max<std::size_t>(keep, 1);
  const std::size_t perOpenKey = 2 * (sizeof(std::pair<ConversationKey, Counts>) + 1) +
                                 2 * (sizeof(std::pair<IpAddress, Counts>) + 1) +
                                 sizeof(KeptEntry<ConversationKey>) + sizeof(KeptEntry<IpAddress>);
  settings.openKeys = std::max<std::size_t>(budgetBytes / 4 / perOpenKey, 1);
  return settings;
}

TrafficHistory::TrafficHistory(HistorySettings settings)
    : settings_([&settings] {
        settings.captureSeconds = std::max<std::int64_t>(settings.captureSeconds, 1);
        settings.detailSeconds =
            std::clamp<std::int64_t>(settings.detailSeconds, 1, settings.captureSeconds);
        return settings;
      }()),
      detail_(std::make_unique<Detail>(settings_)),
      totals_(static_cast<std::size_t>(settings_.captureSeconds)) {}

TrafficHistory::~TrafficHistory() = default;

void TrafficHistory::add(std::span<const PacketInfo> batch, std::int64_t t, MadeCounts made) {
  std::lock_guard lock(mutex_);
  if (!first_ || t > open_) openSecond(t);
  SecondTotals& second = totals_[static_cast<std::size_t>(ringIndex(open_, totals_.size()))];
  for (const PacketInfo& info : batch) {
    const auto packets = static_cast<std::uint64_t>(std::max(info.Count, 0));
    second.packets += packets;
    second.bytes += info.Bytes;
    detail_->hosts.add(info.SrcIP, info.Count, info.Bytes);
    if (!(info.DstIP == info.SrcIP)) detail_->hosts.add(info.DstIP, info.Count, info.Bytes);
    detail_->conversations.add({info.SrcIP, info.DstIP, info.Protocol, info.DstPort}, info.Count,
                               info.Bytes);
  }
  // The graph counts since it was made; a count that went back started anew.
  second.newHosts += made.hosts >= made_.hosts ? made.hosts - made_.hosts : made.hosts;
  second.newConversations += made.conversations >= made_.conversations
                                 ? made.conversations - made_.conversations
                                 : made.conversations;
  made_ = made;
}

void TrafficHistory::advanceTo(std::int64_t t, std::optional<std::uint64_t> dropsInAll) {
  std::lock_guard lock(mutex_);
  if (!first_) openSecond(t);
  if (dropsInAll) {
    // Counters start again at an interface switch.
    const std::uint64_t since =
        drops_ && *dropsInAll >= *drops_ ? *dropsInAll - *drops_ : (drops_ ? *dropsInAll : 0);
    totals_[static_cast<std::size_t>(ringIndex(open_, totals_.size()))].drops += since;
    drops_ = dropsInAll;
  }
  if (t > open_) openSecond(t);
}

void TrafficHistory::openSecond(std::int64_t t) {
  if (first_) {
    detail_->hosts.close(open_);
    detail_->conversations.close(open_);
  } else {
    first_ = t;
    open_ = t - 1;
  }
  // Quiet seconds between are kept as zeros, as many as the rings hold.
  const std::int64_t from = std::max(open_ + 1, t - settings_.captureSeconds + 1);
  for (std::int64_t s = from; s <= t; ++s) {
    totals_[static_cast<std::size_t>(ringIndex(s, totals_.size()))] = SecondTotals{.t = s};
  }
  for (std::int64_t s = std::max(open_ + 1, t - settings_.detailSeconds + 1); s < t; ++s) {
    detail_->hosts.keepQuiet(s);
    detail_->conversations.keepQuiet(s);
  }
  open_ = t;
}

std::vector<SecondTotals> TrafficHistory::capture(std::int64_t since) const {
  std::lock_guard lock(mutex_);
  std::vector<SecondTotals> kept;
  if (!first_) return kept;
  const std::int64_t from = std::max({since, *first_, open_ - settings_.captureSeconds + 1});
  if (from > open_) return kept;
  kept.reserve(static_cast<std::size_t>(open_ - from + 1));
  for (std::int64_t t = from; t <= open_; ++t) {
    kept.push_back(totals_[static_cast<std::size_t>(ringIndex(t, totals_.size()))]);
  }
  return kept;
}

std::optional<std::int64_t> TrafficHistory::detailFrom() const {
  std::lock_guard lock(mutex_);
  return detailFromUnlocked();
}

std::optional<std::int64_t> TrafficHistory::detailFromUnlocked() const {
  if (!first_) return std::nullopt;
  return std::max(*first_, open_ - settings_.detailSeconds + 1);
}

namespace {

template <typename Set, typename Key>
std::vector<SeriesPoint> seriesOf(const Set& set, const Key& key, std::int64_t from,
                                  std::int64_t open) {
  std::vector<SeriesPoint> series;
  if (from > open) return series;
  series.reserve(static_cast<std::size_t>(open - from + 1));
  for (std::int64_t t = from; t < open; ++t) {
    if (set.holds(t)) series.push_back(set.point(key, t));
  }
  series.push_back(set.openPoint(key, open));
  return series;
}

}  // namespace

std::vector<SeriesPoint> TrafficHistory::host(const IpAddress& address, std::int64_t since) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> from = detailFromUnlocked();
  if (!from) return {};
  return seriesOf(detail_->hosts, address, std::max(since, *from), open_);
}

std::vector<SeriesPoint> TrafficHistory::conversation(const ConversationKey& key,
                                                      std::int64_t since) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> from = detailFromUnlocked();
  if (!from) return {};
  return seriesOf(detail_->conversations, key, std::max(since, *from), open_);
}

std::size_t TrafficHistory::memoryBytes() const {
  std::lock_guard lock(mutex_);
  return totals_.capacity() * sizeof(SecondTotals) + detail_->hosts.memoryBytes() +
         detail_->conversations.memoryBytes();
}

}  // namespace hostloom::graph
