#include "server/graphml/graphml_writer.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/decimal_digits.hpp"
#include "graph/node_bytes.hpp"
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
    "  <key id=\"vendor\" for=\"node\" attr.name=\"vendor\" attr.type=\"string\"/>\n"
    "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>\n"
    "  <key id=\"internal\" for=\"node\" attr.name=\"internal\" attr.type=\"boolean\"/>\n"
    "  <key id=\"nodeBytes\" for=\"node\" attr.name=\"bytes\" attr.type=\"long\"/>\n"
    "  <key id=\"protocol\" for=\"edge\" attr.name=\"protocol\" attr.type=\"string\"/>\n"
    "  <key id=\"dstPort\" for=\"edge\" attr.name=\"dstPort\" attr.type=\"int\"/>\n"
    "  <key id=\"packets\" for=\"edge\" attr.name=\"packets\" attr.type=\"long\"/>\n"
    "  <key id=\"bytes\" for=\"edge\" attr.name=\"bytes\" attr.type=\"long\"/>\n"
    "  <key id=\"firstSeen\" for=\"edge\" attr.name=\"firstSeen\" attr.type=\"string\"/>\n"
    "  <key id=\"lastSeen\" for=\"edge\" attr.name=\"lastSeen\" attr.type=\"string\"/>\n";
// Only while flows are collected, so other documents stay as they were.
constexpr char kExportersKey[] =
    "  <key id=\"exporters\" for=\"edge\" attr.name=\"exporters\" attr.type=\"string\"/>\n";
constexpr char kGraphOpen[] = "  <graph id=\"hostloom\" edgedefault=\"directed\">\n";
// Closes the graph and graphml elements that kHead leaves open.
constexpr char kTail[] = "  </graph>\n</graphml>\n";

char* putText(char* out, std::string_view text) {
  return writeXmlText(out, text);
}

// Room putTime needs: "2026-12-30T23:08:01.123Z" (a year of up to 5 digits).
constexpr std::size_t kTimeRoom = 32;

char* putDigits(char* out, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// ISO 8601 in UTC to the millisecond, which graph tools read as a time.
char* putTime(char* out, graph::WallClock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  const int year = static_cast<int>(date.year());
  out = putDigits(out, year, year > 9999 ? 5 : 4);
  *out++ = '-';
  out = putDigits(out, static_cast<unsigned>(date.month()), 2);
  *out++ = '-';
  out = putDigits(out, static_cast<unsigned>(date.day()), 2);
  *out++ = 'T';
  out = putDigits(out, clock.hours().count(), 2);
  *out++ = ':';
  out = putDigits(out, clock.minutes().count(), 2);
  *out++ = ':';
  out = putDigits(out, clock.seconds().count(), 2);
  *out++ = '.';
  out = putDigits(out, clock.subseconds().count(), 3);
  *out++ = 'Z';
  return out;
}

// An edge whose times were never set (a copy made without them) has none
// written, as an unknown MAC has none.
char* putTimes(char* out, const graph::SnapshotEdge& edge) {
  if (edge.FirstSeen.time_since_epoch().count() <= 0) return out;
  out = putLiteral(out, "</data>\n      <data key=\"firstSeen\">");
  out = putTime(out, edge.FirstSeen);
  out = putLiteral(out, "</data>\n      <data key=\"lastSeen\">");
  return putTime(out, edge.LastSeen);
}

void writeNode(OutputCursor& cursor, const graph::Node& node, std::string_view name,
               std::string_view vendor, std::uint64_t bytes) {
  constexpr std::size_t kFixed =
      sizeof "    <node id=\"\">\n      <data key=\"address\"></data>\n"
             "      <data key=\"mac\"></data>\n      <data key=\"vendor\"></data>\n"
             "      <data key=\"name\"></data>\n"
             "      <data key=\"internal\">false</data>\n"
             "      <data key=\"nodeBytes\"></data>\n    </node>\n" +
      DecimalDigits::kWriteSize;
  char* out = cursor.ensure(kFixed + maxXmlTextSize(node.ID.size() + node.Name.size() +
                                                    node.MAC.size() + name.size() + vendor.size()));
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
  if (!vendor.empty()) {
    out = putLiteral(out, "</data>\n      <data key=\"vendor\">");
    out = putText(out, vendor);
  }
  // Likewise a host whose name was never learned.
  if (!name.empty()) {
    out = putLiteral(out, "</data>\n      <data key=\"name\">");
    out = putText(out, name);
  }
  out = putLiteral(out, "</data>\n      <data key=\"internal\">");
  out = isInternalAddress(node.Name) ? putLiteral(out, "true") : putLiteral(out, "false");
  out = putLiteral(out, "</data>\n      <data key=\"nodeBytes\">");
  out = DecimalDigits(bytes).putInto(out);
  out = putLiteral(out, "</data>\n    </node>\n");
  cursor.advanceTo(out);
}

void writeEdge(OutputCursor& cursor, const graph::Node& source, const graph::Node& target,
               const graph::SnapshotEdge& edge, std::string& key, std::string_view exporters) {
  graph::assignEdgeKey(key, source.ID, target.ID, edge.Protocol, edge.DstPort);
  constexpr std::size_t kFixed =
      sizeof "    <edge id=\"\" source=\"\" target=\"\">\n"
             "      <data key=\"protocol\"></data>\n      <data key=\"dstPort\"></data>\n"
             "      <data key=\"packets\"></data>\n      <data key=\"bytes\"></data>\n"
             "      <data key=\"firstSeen\"></data>\n      <data key=\"lastSeen\"></data>\n"
             "    </edge>\n" + sizeof "\n      <data key=\"exporters\"></data>" +
      3 * DecimalDigits::kWriteSize + 2 * kTimeRoom;
  const std::size_t textSize =
      key.size() + source.ID.size() + target.ID.size() + edge.Protocol.size() + exporters.size();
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
  out = putLiteral(out, "</data>\n      <data key=\"bytes\">");
  out = DecimalDigits(edge.Bytes).putInto(out);
  out = putTimes(out, edge);
  if (!exporters.empty()) {
    out = putLiteral(out, "</data>\n      <data key=\"exporters\">");
    out = putText(out, exporters);
  }
  out = putLiteral(out, "</data>\n    </edge>\n");
  cursor.advanceTo(out);
}

std::string_view nameOf(const HostNames& names, const std::string& address) {
  const auto found = names.find(address);
  return found == names.end() ? std::string_view{} : std::string_view(found->second);
}

std::string_view exportersOf(const EdgeExporterNames& exporters,
                             const graph::GraphSnapshot& snapshot, const graph::SnapshotEdge& edge,
                             std::string& key) {
  if (exporters.empty()) return {};
  key = exporterEdgeKey(snapshot.Nodes[edge.Source].Name, snapshot.Nodes[edge.Target].Name,
                        edge.Protocol, edge.DstPort);
  const auto found = exporters.find(key);
  return found == exporters.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace

std::string exporterEdgeKey(std::string_view source, std::string_view target,
                            std::string_view protocol, std::uint16_t dstPort) {
  std::string key;
  key.append(source).append("|").append(target).append("|").append(protocol);
  return key + "|" + std::to_string(dstPort);
}

void writeGraphml(std::string& out, const graph::GraphSnapshot& snapshot, const HostNames& names,
                  const EdgeExporterNames& exporters, const names::MacVendors* vendors) {
  OutputCursor cursor(out);
  cursor.putLiteral(kHead);
  if (!exporters.empty()) cursor.putLiteral(kExportersKey);
  cursor.putLiteral(kGraphOpen);
  const std::vector<std::uint64_t> bytes = graph::nodeBytes(snapshot);
  for (std::size_t i = 0; i < snapshot.Nodes.size(); ++i) {
    const graph::Node& node = snapshot.Nodes[i];
    const std::string_view vendor = vendors ? vendors->vendorOf(node.MAC) : std::string_view();
    writeNode(cursor, node, nameOf(names, node.Name), vendor, bytes[i]);
  }
  std::string key;  // reused: one edge key at a time
  std::string exporterKey;
  for (const graph::SnapshotEdge& edge : snapshot.Edges) {
    const std::string_view reportedBy = exportersOf(exporters, snapshot, edge, exporterKey);
    writeEdge(cursor, snapshot.Nodes[edge.Source], snapshot.Nodes[edge.Target], edge, key,
              reportedBy);
  }
  cursor.putLiteral(kTail);
}

}  // namespace hostloom::server::graphml
