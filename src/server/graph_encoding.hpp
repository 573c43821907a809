#pragma once
// One refresh and one delta drain: the graph is copied (or drained) under its
// own locks, encoded outside them into a reused buffer, and leaves as
// exact-size immutable messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/snapshot_cache.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::server {

Message encodeSnapshot(graph::Graph& graph, std::string& buffer);

// The refresh task's encoder. An idle graph is neither copied nor encoded
// again: with a million edges that would cost a quarter of a core for
// identical bytes.
class SnapshotRefresher {
 public:
  // None when the graph has not changed since the last snapshot this encoded.
  Message encodeIfChanged(graph::Graph& graph);

 private:
  std::string buffer_;
  std::optional<std::uint64_t> encodedChanges_;  // none before the first encoding
};

// One drain as the delta messages to send, in this order: one message, or
// for a very large drain (json::kMaxDeltaEntries) several that the page
// applies one after the other. None when nothing changed since the last
// drain.
std::vector<Message> encodeDeltas(graph::Graph& graph, std::string& buffer);

}  // namespace hostloom::server
