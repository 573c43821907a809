#include "server/graph_encoding.hpp"

#include "graph/graph.hpp"
#include "server/json/delta_parts.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server {
namespace {

Message encode(const graph::GraphSnapshot& snapshot, std::string& buffer) {
  buffer.clear();
  json::writeSnapshot(buffer, snapshot);
  return std::make_shared<const std::string>(buffer);
}

}  // namespace

Message encodeSnapshot(graph::Graph& graph, std::string& buffer) {
  return encode(graph.CopySnapshot(), buffer);
}

Message SnapshotRefresher::encodeIfChanged(graph::Graph& graph) {
  if (encodedChanges_ && *encodedChanges_ == graph.changeCount()) return nullptr;
  // The count recorded is the one the copy saw under the graph's lock, so a
  // change landing between the check and the copy is encoded at worst twice,
  // never skipped.
  const graph::GraphSnapshot snapshot = graph.CopySnapshot();
  encodedChanges_ = snapshot.Changes;
  return encode(snapshot, buffer_);
}

std::vector<Message> encodeDeltas(graph::Graph& graph, std::string& buffer) {
  const graph::GraphDelta delta = graph.GetAndClearDeltas();
  std::vector<Message> messages;
  for (const json::DeltaPart& part : json::splitDelta(delta)) {
    buffer.clear();
    json::writeDelta(buffer, part);
    messages.push_back(std::make_shared<const std::string>(buffer));
  }
  return messages;
}

}  // namespace hostloom::server
