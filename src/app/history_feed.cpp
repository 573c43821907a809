#include "app/history_feed.hpp"

#include <chrono>
#include <utility>

#include "graph/graph.hpp"

namespace hostloom::app {

HistoryFeed::HistoryFeed(const std::unique_ptr<graph::Graph>& g, graph::HistorySettings settings)
    : graph_(g), history_(settings) {}

std::int64_t HistoryFeed::secondNow() const {
  if (fileTime_.load(std::memory_order_acquire)) {
    return fileSecond_.load(std::memory_order_relaxed);
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

RecordTap HistoryFeed::tap(RecordTap next) {
  return [this, next = std::move(next)](std::span<const PacketInfo> batch) {
    history_.add(batch, secondNow(), {graph_->madeNodes(), graph_->madeEdges()});
    if (next) next(batch);
  };
}

std::function<void(std::int64_t)> HistoryFeed::fileSeconds() {
  return [this](std::int64_t second) {
    fileSecond_.store(second, std::memory_order_relaxed);
    fileTime_.store(true, std::memory_order_release);
  };
}

}  // namespace hostloom::app
