#include "server/graph_encoding.hpp"

#include "graph/graph.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server {

Message encodeSnapshot(Graph& graph, std::string& buffer) {
  const GraphSnapshot snapshot = graph.CopySnapshot();
  buffer.clear();
  json::writeSnapshot(buffer, snapshot);
  return std::make_shared<const std::string>(buffer);
}

Message encodeDelta(Graph& graph, std::string& buffer) {
  const GraphDelta delta = graph.GetAndClearDeltas();
  if (delta.empty()) return nullptr;
  buffer.clear();
  json::writeDelta(buffer, delta);
  return std::make_shared<const std::string>(buffer);
}

}  // namespace hostloom::server
