#include "server/graphml/graphml_writer.hpp"

#include <string_view>

#include "common/decimal_digits.hpp"
#include "graph/text_forms.hpp"
#include "server/graphml/internal_address.hpp"
#include "server/graphml/xml_text.hpp"
#include "server/json/output_cursor.hpp"

namespace hostloom::server::graphml {
namespace {

using json::OutputCursor;
using json::putLiteral;

// The attribute ids are the names too, so a reader that keeps either finds
// the same keys.
constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
    "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
    "  <key id=\"address\" for=\"node\" attr.name=\"address\" attr.type=\"string\"/>\n"
    "  <key id=\"mac\" for=\"node\" attr.name=\"mac\" attr.type=\"string\"/>\n"
    "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>\n"
    "  <key id=\"internal\" for=\"node\" attr.name=\"internal\" attr.type=\"boolean\"/>\n"
    "  <key id=\"protocol\" for=\"edge\" attr.name=\"protocol\" attr.type=\"string\"/>\n"
    "  <key id=\"dstPort\" for=\"edge\" attr.name=\"dstPort\" attr.type=\"int\"/>\n"
    "  <key id=\"packets\" for=\"edge\" attr.name=\"packets\" attr.type=\"long\"/>\n"
    "  <graph id=\"hostloom\" edgedefault=\"directed\">\n";
constexpr char kTail[] = "  </graph>\n</graphml>\n";

char* putText(char* out, std::string_view text) {
  return writeXmlText(out, text);
}

void writeNode(OutputCursor& cursor, const graph::Node& node, std::string_view name) {
  constexpr std::size_t kFixed =
      sizeof "    <node id=\"\">\n      <data key=\"address\"></data>\n"
             "      <data key=\"mac\"></data>\n      <data key=\"name\"></data>\n"
             "      <data key=\"internal\">false</data>\n    </node>\n";
  char* out = cursor.ensure(
      kFixed + maxXmlTextSize(node.ID.size() + node.Name.size() + node.MAC.size() + name.size()));
  out = putLiteral(out, "    <node id=\"");
  out = putText(out, node.ID);
  out = putLiteral(out, "\">\n      <data key=\"address\">");
  out = putText(out, node.Name);
  // An unknown MAC is left out rather than written empty: readers take an
  // empty element for a missing value anyway.
  if (!node.MAC.empty()) {
    out = putLiteral(out, "</data>\n      <data key=\"mac\">");
    out = putText(out, node.MAC);
  }
  // Likewise a host whose name was never learned.
  if (!name.empty()) {
    out = putLiteral(out, "</data>\n      <data key=\"name\">");
    out = putText(out, name);
  }
  out = putLiteral(out, "</data>\n      <data key=\"internal\">");
  out = isInternalAddress(node.Name) ? putLiteral(out, "true") : putLiteral(out, "false");
  out = putLiteral(out, "</data>\n    </node>\n");
  cursor.advanceTo(out);
}

void writeEdge(OutputCursor& cursor, const graph::Node& source, const graph::Node& target,
               const graph::SnapshotEdge& edge, std::string& key) {
  graph::detail::assignEdgeKey(key, source.ID, target.ID, edge.Protocol, edge.DstPort);
  constexpr std::size_t kFixed =
      sizeof "    <edge id=\"\" source=\"\" target=\"\">\n"
             "      <data key=\"protocol\"></data>\n      <data key=\"dstPort\"></data>\n"
             "      <data key=\"packets\"></data>\n    </edge>\n" +
      2 * DecimalDigits::kWriteSize;
  const std::size_t textSize =
      key.size() + source.ID.size() + target.ID.size() + edge.Protocol.size();
  char* out = cursor.ensure(kFixed + maxXmlTextSize(textSize));
  const DecimalDigits dstPort(edge.DstPort);
  const DecimalDigits packets(edge.Count);
  out = putLiteral(out, "    <edge id=\"");
  out = putText(out, key);
  out = putLiteral(out, "\" source=\"");
  out = putText(out, source.ID);
  out = putLiteral(out, "\" target=\"");
  out = putText(out, target.ID);
  out = putLiteral(out, "\">\n      <data key=\"protocol\">");
  out = putText(out, edge.Protocol);
  out = putLiteral(out, "</data>\n      <data key=\"dstPort\">");
  out = dstPort.putInto(out);
  out = putLiteral(out, "</data>\n      <data key=\"packets\">");
  out = packets.putInto(out);
  out = putLiteral(out, "</data>\n    </edge>\n");
  cursor.advanceTo(out);
}

std::string_view nameOf(const HostNames& names, const std::string& address) {
  const auto found = names.find(address);
  return found == names.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace

void writeGraphml(std::string& out, const graph::GraphSnapshot& snapshot, const HostNames& names) {
  OutputCursor cursor(out);
  cursor.putLiteral(kHead);
  for (const graph::Node& node : snapshot.Nodes) writeNode(cursor, node, nameOf(names, node.Name));
  std::string key;  // reused: one edge key at a time
  for (const graph::SnapshotEdge& edge : snapshot.Edges) {
    writeEdge(cursor, snapshot.Nodes[edge.Source], snapshot.Nodes[edge.Target], edge, key);
  }
  cursor.putLiteral(kTail);
}

}  // namespace hostloom::server::graphml
