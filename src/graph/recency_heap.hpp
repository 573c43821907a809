#pragma once
// Private to the graph: the edges ordered by when they were last updated,
// so the least recently updated can be found without a walk or a sort.
//
// Each edge has one entry, pushed when the edge is made, whose stamp is the
// edge's LastUpdated at the time. A packet only moves the edge's own
// LastUpdated; the entry's stamp then lags, and is brought up to date only
// when the entry reaches the top. Since stamps only ever lag, an entry at the
// top whose stamp still equals its edge's LastUpdated belongs to an edge no
// other is older than. So packets pay nothing, and only making room does.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "graph/graph_types.hpp"

namespace hostloom::graph::detail {

template <typename Key>
class RecencyHeap {
 public:
  struct Entry {
    Key key;
    GraphClock::time_point stamp;
  };

  // A new edge is the newest, so the push stops at once.
  void push(const Key& key, GraphClock::time_point stamp) {
    entries_.push_back(Entry{key, stamp});
    std::push_heap(entries_.begin(), entries_.end(), olderLast);
  }

  // Pops the key of an edge no other is older than. `lastUpdated` gives an
  // edge's LastUpdated, or none when no edge has the key any more (that entry
  // is dropped). None when the heap is empty.
  template <typename LastUpdated>
  std::optional<Key> popOldest(LastUpdated lastUpdated) {
    while (!entries_.empty()) {
      std::pop_heap(entries_.begin(), entries_.end(), olderLast);
      Entry& top = entries_.back();
      const std::optional<GraphClock::time_point> current = lastUpdated(top.key);
      if (current && *current == top.stamp) {
        Key oldest = top.key;
        entries_.pop_back();
        return oldest;
      }
      if (!current) {
        entries_.pop_back();
        continue;
      }
      top.stamp = *current;  // updated since: back in at its true place
      std::push_heap(entries_.begin(), entries_.end(), olderLast);
    }
    return std::nullopt;
  }

  // Starts again from the given edges (after a prune or a reset).
  template <typename Edges, typename EntryOf>
  void rebuild(const Edges& edges, EntryOf entryOf) {
    std::vector<Entry> fresh;
    fresh.reserve(edges.size());
    for (const auto& edge : edges) fresh.push_back(entryOf(edge));
    std::make_heap(fresh.begin(), fresh.end(), olderLast);
    entries_.swap(fresh);
  }

  std::size_t size() const { return entries_.size(); }

 private:
  // std::*_heap keep the greatest on top: the oldest stamp counts as greatest.
  static bool olderLast(const Entry& a, const Entry& b) { return a.stamp > b.stamp; }

  std::vector<Entry> entries_;
};

}  // namespace hostloom::graph::detail
