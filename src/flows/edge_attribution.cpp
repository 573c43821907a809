#include "flows/edge_attribution.hpp"

#include <algorithm>
#include <string>

#include "common/address_text.hpp"
#include "flows/flow_hash.hpp"

namespace hostloom::flows {
namespace {

// Beyond this many distinct (exporter, domain) pairs, new ones share the
// last tag rather than grow the list without end.
constexpr std::size_t kMostTags = 4096;

}  // namespace

std::size_t EdgeAttribution::KeyHash::operator()(const Key& key) const noexcept {
  const std::uint64_t h = mixHash(mixHash(0, key.src), key.dst);
  return static_cast<std::size_t>(mixHash(h, std::uint64_t{key.dstPort} << 8 | key.protocol));
}

std::uint16_t EdgeAttribution::tagOf(const ExporterAddress& exporter, std::uint32_t domain) {
  const Tag wanted{exporter, domain};
  const auto found = std::find(tags_.begin(), tags_.end(), wanted);
  if (found != tags_.end()) return static_cast<std::uint16_t>(found - tags_.begin());
  if (tags_.size() >= kMostTags) return static_cast<std::uint16_t>(kMostTags - 1);
  tags_.push_back(wanted);
  return static_cast<std::uint16_t>(tags_.size() - 1);
}

void EdgeAttribution::noteEdge(const IpAddress& src, const IpAddress& dst, std::uint8_t protocol,
                               std::uint16_t dstPort, std::uint16_t tag) {
  const Key key{src, dst, protocol, dstPort};
  auto found = edges_.find(key);
  if (found == edges_.end()) {
    if (edges_.size() >= maxEdges_) {
      ++unattributed_;
      return;
    }
    found = edges_.emplace(key, Tags{}).first;
  }
  Tags& tags = found->second;
  const auto end = tags.tags.begin() + tags.count;
  if (std::find(tags.tags.begin(), end, tag) != end) return;
  if (tags.count == kExportersPerEdge) {
    ++unattributed_;
    return;
  }
  tags.tags[tags.count++] = tag;
}

EdgeExporterList EdgeAttribution::list() const {
  EdgeExporterList out;
  for (const Tag& tag : tags_) {
    out.exporters.push_back(ipText(tag.exporter.address) + ":" + std::to_string(tag.exporter.port) +
                            " domain " + std::to_string(tag.domain));
  }
  out.edges.reserve(edges_.size());
  for (const auto& [key, tags] : edges_) {
    out.edges.push_back({key.src,
                         key.dst,
                         *protocolNumbered(key.protocol),
                         key.dstPort,
                         {tags.tags.begin(), tags.tags.begin() + tags.count}});
  }
  out.unattributed = unattributed_;
  return out;
}

}  // namespace hostloom::flows
