#include "server/json/message_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "server/json/utf8_sequence.hpp"

namespace hostloom::json {
namespace {

enum class ByteKind : std::uint8_t { plain, escaped, multiByte };

// Every ASCII byte that a page could mistake for markup or that JSON forbids
// raw is escaped; bytes from 0x80 up start a sequence that must be checked.
constexpr std::array<ByteKind, 256> makeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&') {
      kinds[byte] = ByteKind::escaped;
    } else if (byte >= 0x80) {
      kinds[byte] = ByteKind::multiByte;
    }
  }
  return kinds;
}
constexpr std::array<ByteKind, 256> kByteKinds = makeByteKinds();

void appendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    default:
      break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escape, sizeof escape);
}

// U+2028 and U+2029 end a line in JavaScript source, so they never go out raw.
bool isLineOrParagraphSeparator(const unsigned char* p) {
  return p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

// Writes the escaped text without quotes. Runs of bytes that go out unchanged
// are copied in one append.
void appendEscaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* runStart = p;
  auto flushRun = [&] { out.append(reinterpret_cast<const char*>(runStart), p - runStart); };
  while (p < end) {
    const ByteKind kind = kByteKinds[*p];
    if (kind == ByteKind::plain) {
      ++p;
      continue;
    }
    if (kind == ByteKind::escaped) {
      flushRun();
      appendAsciiEscape(out, *p);
      runStart = ++p;
      continue;
    }
    const std::size_t length = utf8SequenceLength(p, end);
    if (length == 0) {
      flushRun();
      out.append("\\ufffd", 6);
      runStart = ++p;
    } else if (length == 3 && isLineOrParagraphSeparator(p)) {
      flushRun();
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      runStart = p += 3;
    } else {
      p += length;
    }
  }
  flushRun();
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

template <std::size_t N>
void appendLiteral(std::string& out, const char (&literal)[N]) {
  out.append(literal, N - 1);
}

void appendNode(std::string& out, const Node& node) {
  appendLiteral(out, "{\"id\":\"");
  appendEscaped(out, node.ID);
  appendLiteral(out, "\",\"name\":\"");
  appendEscaped(out, node.Name);
  appendLiteral(out, "\",\"mac\":\"");
  appendEscaped(out, node.MAC);
  appendLiteral(out, "\"}");
}

// The label's own characters after the protocol are all plain ASCII, so
// escaping the protocol alone escapes the whole label.
void appendLabelTail(std::string& out, std::uint16_t dstPort, std::int64_t count) {
  char tail[48];
  char* cursor = tail;
  *cursor++ = ':';
  cursor = std::to_chars(cursor, tail + sizeof tail, dstPort).ptr;
  *cursor++ = ' ';
  *cursor++ = '(';
  cursor = std::to_chars(cursor, tail + sizeof tail, count).ptr;
  *cursor++ = ')';
  out.append(tail, cursor);
}

void appendEdgeHead(std::string& out, std::string_view source, std::string_view target) {
  appendLiteral(out, "{\"source\":\"");
  appendEscaped(out, source);
  appendLiteral(out, "\",\"target\":\"");
  appendEscaped(out, target);
  appendLiteral(out, "\",\"label\":\"");
}

void appendEdgeTail(std::string& out, std::string_view protocol, std::uint16_t dstPort,
                    std::int64_t count) {
  appendLiteral(out, "\",\"protocol\":\"");
  appendEscaped(out, protocol);
  appendLiteral(out, "\",\"dstPort\":");
  appendInteger(out, dstPort);
  appendLiteral(out, ",\"count\":");
  appendInteger(out, count);
  out.push_back('}');
}

void appendEdge(std::string& out, const Edge& edge) {
  appendEdgeHead(out, edge.Source, edge.Target);
  appendEscaped(out, edge.Label);
  appendEdgeTail(out, edge.Protocol, edge.DstPort, edge.Count);
}

std::string_view nodeIdAt(const std::vector<Node>& nodes, std::uint32_t index) {
  return index < nodes.size() ? std::string_view(nodes[index].ID) : std::string_view();
}

void appendSnapshotEdge(std::string& out, const SnapshotEdge& edge,
                        const std::vector<Node>& nodes) {
  appendEdgeHead(out, nodeIdAt(nodes, edge.source), nodeIdAt(nodes, edge.target));
  appendEscaped(out, edge.Protocol);
  appendLabelTail(out, edge.DstPort, edge.Count);
  appendEdgeTail(out, edge.Protocol, edge.DstPort, edge.Count);
}

// Writes the elements comma-separated inside brackets.
template <typename List, typename AppendElement>
void appendArray(std::string& out, const List& list, AppendElement appendElement) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : list) {
    if (!first) out.push_back(',');
    first = false;
    appendElement(out, element);
  }
  out.push_back(']');
}

// An empty delta list means "nothing changed here" and goes out as null.
template <typename List, typename AppendElement>
void appendArrayOrNull(std::string& out, const List& list, AppendElement appendElement) {
  if (list.empty()) {
    appendLiteral(out, "null");
  } else {
    appendArray(out, list, appendElement);
  }
}

// The unescaped size of a snapshot: a floor for the output, so that one
// reservation covers it unless many characters need escapes.
std::size_t plainSnapshotSize(const GraphSnapshot& snapshot) {
  constexpr std::size_t kNodeOverhead = sizeof "{\"id\":\"\",\"name\":\"\",\"mac\":\"\"},";
  constexpr std::size_t kEdgeOverhead =
      sizeof "{\"source\":\"\",\"target\":\"\",\"label\":\":65535 (99999)\",\"protocol\":\"\","
             "\"dstPort\":65535,\"count\":99999},";
  std::size_t size = sizeof "{\"nodes\":[],\"edges\":[]}\n";
  for (const Node& node : snapshot.Nodes) {
    size += kNodeOverhead + node.ID.size() + node.Name.size() + node.MAC.size();
  }
  for (const SnapshotEdge& edge : snapshot.Edges) {
    size += kEdgeOverhead + nodeIdAt(snapshot.Nodes, edge.source).size() +
            nodeIdAt(snapshot.Nodes, edge.target).size() + 2 * edge.Protocol.size();
  }
  return size;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(out, text);
  out.push_back('"');
}

void writeSnapshot(std::string& out, const GraphSnapshot& snapshot) {
  out.reserve(out.size() + plainSnapshotSize(snapshot));
  appendLiteral(out, "{\"nodes\":");
  appendArray(out, snapshot.Nodes, appendNode);
  appendLiteral(out, ",\"edges\":");
  appendArray(out, snapshot.Edges, [&snapshot](std::string& target, const SnapshotEdge& edge) {
    appendSnapshotEdge(target, edge, snapshot.Nodes);
  });
  appendLiteral(out, "}\n");
}

void writeDelta(std::string& out, const GraphDelta& delta) {
  appendLiteral(out, "{\"addNodes\":");
  appendArrayOrNull(out, delta.AddNodes, appendNode);
  appendLiteral(out, ",\"updateEdges\":");
  appendArrayOrNull(out, delta.UpdateEdges, appendEdge);
  appendLiteral(out, ",\"removeNodeIDs\":");
  appendArrayOrNull(out, delta.RemoveNodeIDs, appendString);
  appendLiteral(out, ",\"removeEdgeKeys\":");
  appendArrayOrNull(out, delta.RemoveEdgeKeys, appendString);
  appendLiteral(out, "}\n");
}

void writeInterfaceList(std::string& out, std::span<const std::string> names) {
  appendArray(out, names, appendString);
  out.push_back('\n');
}

}  // namespace hostloom::json
