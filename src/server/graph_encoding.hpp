#pragma once
// One refresh and one delta drain: the graph is copied (or drained) under its
// own locks, encoded outside them into a reused buffer, and leaves as an
// exact-size immutable message.
#include <string>

#include "server/snapshot_cache.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::server {

Message encodeSnapshot(graph::Graph& graph, std::string& buffer);

// None when nothing changed since the last drain.
Message encodeDelta(graph::Graph& graph, std::string& buffer);

}  // namespace hostloom::server
