/*
 * Cuts a delta into bounded parts by passing its four lists through one PartFiller. The room left
 * in a part carries over from list to list, so a part can hold the end of one list and the start
 * of the next. Parts are spans into the delta; no entry is copied.
 */
#include "server/json/delta_parts.hpp"

#include <algorithm>

namespace hostloom::server::json {
namespace {

// Fills parts of `maxEntries` entries from the lists handed to it in turn.
class PartFiller {
 public:
  // A limit of zero is raised to one; otherwise take() would loop without consuming anything.
  explicit PartFiller(std::size_t maxEntries) : maxEntries_(std::max<std::size_t>(maxEntries, 1)) {}

  template <typename Entry>
  void take(std::span<const Entry> list, std::span<const Entry> DeltaPart::*member) {
    // With a limit of 3, two added nodes and five updated edges become two nodes and one edge,
    // then three edges, then one edge.
    while (!list.empty()) {
      // A full part is closed only once another entry is waiting, so no empty part follows an
      // exact fit.
      if (room_ == 0) startPart();
      const std::size_t taken = std::min(room_, list.size());
      current_.*member = list.first(taken);
      list = list.subspan(taken);
      room_ -= taken;
    }
  }

  std::vector<DeltaPart> finish() {
    if (current_.entries() != 0) parts_.push_back(current_);
    return std::move(parts_);
  }

 private:
  void startPart() {
    parts_.push_back(current_);
    current_ = {};
    room_ = maxEntries_;
  }

  const std::size_t maxEntries_;
  std::size_t room_ = maxEntries_;
  DeltaPart current_;
  std::vector<DeltaPart> parts_;
};

}  // namespace

DeltaPart wholeDelta(const graph::GraphDelta& delta) {
  return {delta.AddNodes, delta.UpdateEdges, delta.RemoveNodeIDs, delta.RemoveEdgeKeys};
}

std::vector<DeltaPart> splitDelta(const graph::GraphDelta& delta, std::size_t maxEntries) {
  PartFiller filler(maxEntries);
  filler.take(std::span(delta.AddNodes), &DeltaPart::addNodes);
  filler.take(std::span(delta.UpdateEdges), &DeltaPart::updateEdges);
  filler.take(std::span(delta.RemoveNodeIDs), &DeltaPart::removeNodeIDs);
  filler.take(std::span(delta.RemoveEdgeKeys), &DeltaPart::removeEdgeKeys);
  return filler.finish();
}

}  // namespace hostloom::server::json
