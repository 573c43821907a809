#include "server/json/message_writer.hpp"

#include <cstdint>
#include <cstring>

#include "common/decimal_digits.hpp"
#include "graph/conversations.hpp"
#include "graph/node_bytes.hpp"
#include "graph/text_forms.hpp"
#include "server/json/escaped_text.hpp"
#include "server/json/output_cursor.hpp"

namespace hostloom::server::json {
namespace {

void writeString(OutputCursor& cursor, std::string_view text) {
  char* out = cursor.ensure(maxEscapedSize(text.size()) + 2);
  *out++ = '"';
  out = writeEscapedText(out, text);
  *out++ = '"';
  cursor.advanceTo(out);
}

// `bytes`, when given, is written after the node's own members: the form
// only a page that asked for volume receives.
void writeNode(OutputCursor& cursor, const graph::Node& node, const std::uint64_t* bytes) {
  constexpr std::size_t kFixed =
      sizeof "{\"id\":\"\",\"name\":\"\",\"mac\":\"\",\"bytes\":}" + DecimalDigits::kWriteSize;
  char* out =
      cursor.ensure(kFixed + maxEscapedSize(node.ID.size() + node.Name.size() + node.MAC.size()));
  out = putLiteral(out, "{\"id\":\"");
  out = writeEscapedText(out, node.ID);
  out = putLiteral(out, "\",\"name\":\"");
  out = writeEscapedText(out, node.Name);
  out = putLiteral(out, "\",\"mac\":\"");
  out = writeEscapedText(out, node.MAC);
  *out++ = '"';
  if (bytes != nullptr) {
    out = putLiteral(out, ",\"bytes\":");
    out = DecimalDigits(*bytes).putInto(out);
  }
  *out++ = '}';
  cursor.advanceTo(out);
}

void writeNode(OutputCursor& cursor, const graph::Node& node) {
  writeNode(cursor, node, nullptr);
}

// The fields an edge object is written from, whichever record holds them.
// Without a label text, the label is built from protocol, port and count.
struct EdgeFields {
  std::string_view source;
  std::string_view target;
  const std::string* label;
  std::string_view protocol;
  std::uint16_t dstPort;
  std::int64_t count;
  const std::uint64_t* bytes = nullptr;  // written only when given (on request)
};

// The escaped label is the escaped protocol followed by the label's plain
// ASCII tail, and the protocol field repeats the bytes already written.
char* putBuiltLabelAndProtocol(char* out, std::string_view protocol, const DecimalDigits& dstPort,
                               const DecimalDigits& count) {
  char* const escapedProtocol = out;
  out = writeEscapedText(out, protocol);
  const auto escapedProtocolSize = static_cast<std::size_t>(out - escapedProtocol);
  out = graph::putEdgeLabelTail(out, dstPort, count);
  out = putLiteral(out, "\",\"protocol\":\"");
  // A short protocol is copied as one fixed block, which the slack for the
  // digit buffers makes room for; the block ends before `out` begins.
  constexpr std::size_t kBlock = 16;
  if (escapedProtocolSize <= kBlock) {
    std::memcpy(out, escapedProtocol, kBlock);
  } else {
    std::memcpy(out, escapedProtocol, escapedProtocolSize);
  }
  return out + escapedProtocolSize;
}

void writeEdge(OutputCursor& cursor, const EdgeFields& edge) {
  // Digits are written in whole blocks, so room is made for four of them.
  constexpr std::size_t kFixed =
      sizeof "{\"source\":\"\",\"target\":\"\",\"label\":\": ()\",\"protocol\":\"\","
             "\"dstPort\":,\"count\":,\"bytes\":}" +
      5 * DecimalDigits::kWriteSize;
  const std::size_t labelSize = edge.label ? edge.label->size() : edge.protocol.size();
  const std::size_t textSize =
      edge.source.size() + edge.target.size() + labelSize + edge.protocol.size();
  char* out = cursor.ensure(kFixed + maxEscapedSize(textSize));
  const DecimalDigits dstPort(edge.dstPort);
  const DecimalDigits count(edge.count);
  out = putLiteral(out, "{\"source\":\"");
  out = writeEscapedText(out, edge.source);
  out = putLiteral(out, "\",\"target\":\"");
  out = writeEscapedText(out, edge.target);
  out = putLiteral(out, "\",\"label\":\"");
  if (edge.label) {
    out = writeEscapedText(out, *edge.label);
    out = putLiteral(out, "\",\"protocol\":\"");
    out = writeEscapedText(out, edge.protocol);
  } else {
    out = putBuiltLabelAndProtocol(out, edge.protocol, dstPort, count);
  }
  out = putLiteral(out, "\",\"dstPort\":");
  out = dstPort.putInto(out);
  out = putLiteral(out, ",\"count\":");
  out = count.putInto(out);
  if (edge.bytes != nullptr) {
    out = putLiteral(out, ",\"bytes\":");
    out = DecimalDigits(*edge.bytes).putInto(out);
  }
  *out++ = '}';
  cursor.advanceTo(out);
}

void writeDeltaEdge(OutputCursor& cursor, const graph::Edge& edge) {
  writeEdge(cursor,
            {edge.Source, edge.Target, &edge.Label, edge.Protocol, edge.DstPort, edge.Count});
}

std::string_view nodeIdAt(std::span<const graph::Node> nodes, std::uint32_t slot) {
  return slot < nodes.size() ? std::string_view(nodes[slot].ID) : std::string_view();
}

std::uint32_t sourceOf(const graph::SnapshotEdge& edge) {
  return edge.Source;
}
std::uint32_t targetOf(const graph::SnapshotEdge& edge) {
  return edge.Target;
}
std::uint32_t sourceOf(const graph::ChunkEdge& edge) {
  return edge.source;
}
std::uint32_t targetOf(const graph::ChunkEdge& edge) {
  return edge.target;
}

// Edges name their ends by index, so on a large graph each edge reaches two
// nodes scattered across memory, and their ID texts beyond them. Fetching
// those a few edges ahead hides much of that latency.
template <typename EdgeRecord>
void prefetchEnds(std::span<const EdgeRecord> edges, std::span<const graph::Node> nodes,
                  std::size_t edgeIndex) {
  constexpr std::size_t kNodeLead = 16;
  constexpr std::size_t kTextLead = 8;
  if (edgeIndex + kNodeLead < edges.size()) {
    const EdgeRecord& ahead = edges[edgeIndex + kNodeLead];
    if (sourceOf(ahead) < nodes.size()) __builtin_prefetch(&nodes[sourceOf(ahead)]);
    if (targetOf(ahead) < nodes.size()) __builtin_prefetch(&nodes[targetOf(ahead)]);
  }
  if (edgeIndex + kTextLead < edges.size()) {
    const EdgeRecord& ahead = edges[edgeIndex + kTextLead];
    if (sourceOf(ahead) < nodes.size()) __builtin_prefetch(nodes[sourceOf(ahead)].ID.data());
    if (targetOf(ahead) < nodes.size()) __builtin_prefetch(nodes[targetOf(ahead)].ID.data());
  }
}

void writeSnapshotEdges(OutputCursor& cursor, const graph::GraphSnapshot& snapshot,
                        bool withBytes) {
  const std::span<const graph::SnapshotEdge> edges(snapshot.Edges);
  const std::span<const graph::Node> nodes(snapshot.Nodes);
  cursor.put('[');
  for (std::size_t i = 0; i < edges.size(); ++i) {
    prefetchEnds(edges, nodes, i);
    if (i != 0) cursor.put(',');
    const graph::SnapshotEdge& edge = edges[i];
    writeEdge(cursor, {nodeIdAt(nodes, edge.Source), nodeIdAt(nodes, edge.Target), nullptr,
                       edge.Protocol, edge.DstPort, edge.Count, withBytes ? &edge.Bytes : nullptr});
  }
  cursor.put(']');
}

void writeSnapshotNodesWithBytes(OutputCursor& cursor, const graph::GraphSnapshot& snapshot) {
  const std::vector<std::uint64_t> bytes = graph::nodeBytes(snapshot);
  cursor.put('[');
  for (std::size_t i = 0; i < snapshot.Nodes.size(); ++i) {
    if (i != 0) cursor.put(',');
    writeNode(cursor, snapshot.Nodes[i], &bytes[i]);
  }
  cursor.put(']');
}

// {"id","client","server","protocol","port","packetsToServer","bytesToServer",
//  "packetsToClient","bytesToClient","edges"}: the id is the edge key form
// over client, server, protocol and service port, so it names the request
// edge where there is one.
void writeConversation(OutputCursor& cursor, const graph::GraphSnapshot& snapshot,
                       const graph::Conversation& conversation, std::string& id) {
  const std::string_view client = nodeIdAt(snapshot.Nodes, conversation.Client);
  const std::string_view server = nodeIdAt(snapshot.Nodes, conversation.Server);
  graph::assignEdgeKey(id, client, server, conversation.Protocol, conversation.Port);
  // `member` is the member's name with its comma, quotes and colon.
  const auto number = [&]<std::size_t N>(const char(&member)[N], auto value) {
    cursor.putLiteral(member);
    char* out = cursor.ensure(DecimalDigits::kWriteSize);
    cursor.advanceTo(DecimalDigits(value).putInto(out));
  };
  cursor.putLiteral("{\"id\":");
  writeString(cursor, id);
  cursor.putLiteral(",\"client\":");
  writeString(cursor, client);
  cursor.putLiteral(",\"server\":");
  writeString(cursor, server);
  cursor.putLiteral(",\"protocol\":");
  writeString(cursor, conversation.Protocol);
  number(",\"port\":", conversation.Port);
  number(",\"packetsToServer\":", conversation.PacketsToServer);
  number(",\"bytesToServer\":", conversation.BytesToServer);
  number(",\"packetsToClient\":", conversation.PacketsToClient);
  number(",\"bytesToClient\":", conversation.BytesToClient);
  number(",\"edges\":", conversation.Edges);
  cursor.put('}');
}

void writeConversations(OutputCursor& cursor, const graph::GraphSnapshot& snapshot,
                        const std::vector<graph::Conversation>& conversations) {
  std::string id;  // reused: one conversation id at a time
  cursor.put('[');
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    if (i != 0) cursor.put(',');
    writeConversation(cursor, snapshot, conversations[i], id);
  }
  cursor.put(']');
}

// Writes the elements comma-separated inside brackets.
template <typename List, typename WriteElement>
void writeArray(OutputCursor& cursor, const List& list, WriteElement writeElement) {
  cursor.put('[');
  bool first = true;
  for (const auto& element : list) {
    if (!first) cursor.put(',');
    first = false;
    writeElement(cursor, element);
  }
  cursor.put(']');
}

// An empty delta list means "nothing changed here" and goes out as null.
template <typename List, typename WriteElement>
void writeArrayOrNull(OutputCursor& cursor, const List& list, WriteElement writeElement) {
  if (list.empty()) {
    cursor.putLiteral("null");
  } else {
    writeArray(cursor, list, writeElement);
  }
}

// A little more than the unescaped size of a snapshot, so that one
// reservation usually covers it; pages reserved and never written cost
// nothing. Edges are sized from the average node ID and a generous protocol
// name rather than their own fields: a pass over a million edges just to
// size the buffer would cost a tenth of the writing.
std::size_t expectedSnapshotSize(const graph::GraphSnapshot& snapshot) {
  constexpr std::size_t kNodeOverhead = sizeof "{\"id\":\"\",\"name\":\"\",\"mac\":\"\"},";
  constexpr std::size_t kProtocolSize = sizeof "UDPLite";
  constexpr std::size_t kEdgeOverhead =
      sizeof "{\"source\":\"\",\"target\":\"\",\"label\":\":65535 (-9223372036854775808)\","
             "\"protocol\":\"\",\"dstPort\":65535,\"count\":-9223372036854775808},";
  std::size_t nodeBytes = 0;
  std::size_t idBytes = 0;
  for (const graph::Node& node : snapshot.Nodes) {
    nodeBytes += kNodeOverhead + node.ID.size() + node.Name.size() + node.MAC.size();
    idBytes += node.ID.size();
  }
  const std::size_t averageIdSize =
      snapshot.Nodes.empty() ? 0 : idBytes / snapshot.Nodes.size() + 1;
  const std::size_t edgeBytes =
      snapshot.Edges.size() * (kEdgeOverhead + 2 * averageIdSize + 2 * kProtocolSize);
  return sizeof "{\"nodes\":[],\"edges\":[]}\n" + nodeBytes + edgeBytes;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  OutputCursor cursor(out);
  writeString(cursor, text);
}

void writeSnapshot(std::string& out, const graph::GraphSnapshot& snapshot) {
  out.reserve(out.size() + expectedSnapshotSize(snapshot));
  OutputCursor cursor(out);
  cursor.putLiteral("{\"nodes\":");
  writeArray(cursor, snapshot.Nodes,
             [](OutputCursor& to, const graph::Node& node) { writeNode(to, node); });
  cursor.putLiteral(",\"edges\":");
  writeSnapshotEdges(cursor, snapshot, false);
  cursor.putLiteral("}\n");
}

void writeSnapshot(std::string& out, const graph::GraphSnapshot& snapshot,
                   const Additions& additions) {
  if (!additions.any()) {
    writeSnapshot(out, snapshot);
    return;
  }
  constexpr std::size_t kBytesMember = sizeof ",\"bytes\":18446744073709551615";
  out.reserve(out.size() + expectedSnapshotSize(snapshot) +
              kBytesMember * (snapshot.Nodes.size() + snapshot.Edges.size()));
  OutputCursor cursor(out);
  cursor.putLiteral("{\"nodes\":");
  if (additions.bytes) {
    writeSnapshotNodesWithBytes(cursor, snapshot);
  } else {
    writeArray(cursor, snapshot.Nodes,
               [](OutputCursor& to, const graph::Node& node) { writeNode(to, node); });
  }
  cursor.putLiteral(",\"edges\":");
  writeSnapshotEdges(cursor, snapshot, additions.bytes);
  if (additions.conversations) {
    cursor.putLiteral(",\"conversations\":");
    writeConversations(cursor, snapshot, graph::formConversations(snapshot));
  }
  cursor.putLiteral("}\n");
}

void writeNodeElements(std::string& out, std::span<const graph::Node> slots) {
  OutputCursor cursor(out);
  for (const graph::Node& node : slots) {
    if (node.ID.empty()) continue;
    cursor.put(',');
    writeNode(cursor, node);
  }
}

void writeEdgeElements(std::string& out, std::span<const graph::ChunkEdge> edges,
                       std::span<const graph::Node> nodesBySlot) {
  OutputCursor cursor(out);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    prefetchEnds(edges, nodesBySlot, i);
    const graph::ChunkEdge& edge = edges[i];
    cursor.put(',');
    writeEdge(cursor, {nodeIdAt(nodesBySlot, edge.source), nodeIdAt(nodesBySlot, edge.target),
                       nullptr, protocolName(edge.protocol), edge.dstPort, edge.count});
  }
}

void writeDelta(std::string& out, const DeltaPart& part) {
  OutputCursor cursor(out);
  cursor.putLiteral("{\"addNodes\":");
  writeArrayOrNull(cursor, part.addNodes,
                   [](OutputCursor& to, const graph::Node& node) { writeNode(to, node); });
  cursor.putLiteral(",\"updateEdges\":");
  writeArrayOrNull(cursor, part.updateEdges, writeDeltaEdge);
  cursor.putLiteral(",\"removeNodeIDs\":");
  writeArrayOrNull(cursor, part.removeNodeIDs, writeString);
  cursor.putLiteral(",\"removeEdgeKeys\":");
  writeArrayOrNull(cursor, part.removeEdgeKeys, writeString);
  cursor.putLiteral("}\n");
}

void writeDelta(std::string& out, const graph::GraphDelta& delta) {
  writeDelta(out, wholeDelta(delta));
}

void writeInterfaceList(std::string& out, std::span<const std::string> names) {
  OutputCursor cursor(out);
  writeArray(cursor, names, writeString);
  cursor.put('\n');
}

}  // namespace hostloom::server::json
