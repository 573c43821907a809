#include "server/graph_encoding.hpp"

#include "graph/graph.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server {

Message encodeSnapshot(graph::Graph& graph, std::string& buffer) {
  const graph::GraphSnapshot snapshot = graph.CopySnapshot();
  buffer.clear();
  json::writeSnapshot(buffer, snapshot);
  return std::make_shared<const std::string>(buffer);
}

Message encodeDelta(graph::Graph& graph, std::string& buffer) {
  const graph::GraphDelta delta = graph.GetAndClearDeltas();
  if (delta.empty()) return nullptr;
  buffer.clear();
  json::writeDelta(buffer, delta);
  return std::make_shared<const std::string>(buffer);
}

}  // namespace hostloom::server
