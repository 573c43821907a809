#pragma once
// Feeds the traffic history from the batches the graph folded, stamped with
// the second they belong to: the wall clock's for live capture and flows, a
// capture file's own stamps while a file is read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/graph_feed.hpp"
#include "graph/traffic_history.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::app {

class HistoryFeed {
 public:
  // `g` may still be empty: it is read only once batches are folded.
  HistoryFeed(const std::unique_ptr<graph::Graph>& g, graph::HistorySettings settings);

  graph::TrafficHistory& history() noexcept { return history_; }

  // Sees every folded batch, then hands it to `next` when there is one.
  RecordTap tap(RecordTap next);

  // From the first call on, batches count in the second last given here
  // (a capture file's frames), not the wall clock's.
  std::function<void(std::int64_t)> fileSeconds();

 private:
  std::int64_t secondNow() const;

  const std::unique_ptr<graph::Graph>& graph_;
  graph::TrafficHistory history_;
  std::atomic<bool> fileTime_{false};
  std::atomic<std::int64_t> fileSecond_{0};
};

}  // namespace hostloom::app
