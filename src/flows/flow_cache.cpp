#include "flows/flow_cache.hpp"

#include "flows/flow_hash.hpp"

namespace hostloom::flows {
namespace {

std::uint64_t unixMs(FlowCache::WallClock::time_point wall) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch());
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

}  // namespace

std::size_t FlowCache::KeyHash::operator()(const Key& key) const noexcept {
  const std::uint64_t h = mixHash(mixHash(0, key.src), key.dst);
  return static_cast<std::size_t>(
      mixHash(h, std::uint64_t{key.dstPort} << 8 | static_cast<std::uint8_t>(key.protocol)));
}

void FlowCache::add(std::span<const PacketInfo> records, Clock::time_point now,
                    WallClock::time_point wall) {
  const std::uint64_t nowMs = unixMs(wall);
  for (const PacketInfo& record : records) {
    Pending& pending = flows_[Key{record.SrcIP, record.DstIP, record.Protocol, record.DstPort}];
    if (pending.packets == 0) {
      pending.startMs = nowMs;
      pending.activeSince = now;
    }
    pending.srcPort = record.SrcPort;
    pending.packets += static_cast<std::uint64_t>(record.Count);
    pending.bytes += record.Bytes;
    pending.endMs = nowMs;
    pending.lastSeen = now;
  }
}

ExportedFlow FlowCache::exported(const Key& key, const Pending& pending) {
  ExportedFlow flow;
  flow.srcAddress = key.src;
  flow.dstAddress = key.dst;
  flow.protocol = ipProtocolNumber(key.protocol);
  flow.srcPort = pending.srcPort;
  flow.dstPort = key.dstPort;
  flow.packets = pending.packets;
  flow.bytes = pending.bytes;
  flow.startMs = pending.startMs;
  flow.endMs = pending.endMs;
  return flow;
}

std::vector<ExportedFlow> FlowCache::takeDue(Clock::time_point now, bool all) {
  std::vector<ExportedFlow> due;
  for (auto it = flows_.begin(); it != flows_.end();) {
    Pending& pending = it->second;
    const bool idle = now - pending.lastSeen >= idle_;
    const bool active = now - pending.activeSince >= active_;
    if (all || idle) {
      if (pending.packets != 0) due.push_back(exported(it->first, pending));
      it = flows_.erase(it);
      continue;
    }
    // Counts start again; an edge quiet since stays until it is idle.
    if (active && pending.packets != 0) {
      due.push_back(exported(it->first, pending));
      pending.packets = 0;
      pending.bytes = 0;
      pending.startMs = pending.endMs;
      pending.activeSince = now;
    }
    ++it;
  }
  return due;
}

}  // namespace hostloom::flows
