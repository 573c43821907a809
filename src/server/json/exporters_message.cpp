#include "server/json/exporters_message.hpp"

#include "common/address_text.hpp"
#include "server/json/json_array.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server::json {
namespace {

void appendEdge(std::string& out, const EdgeExporters& edge) {
  char address[kMaxIpText];
  out += "{\"source\":";
  appendString(out, std::string_view(address, formatIp(edge.src, address)));
  out += ",\"target\":";
  appendString(out, std::string_view(address, formatIp(edge.dst, address)));
  out += ",\"protocol\":";
  appendString(out, protocolName(edge.protocol));
  out += ",\"dstPort\":" + std::to_string(edge.dstPort) + ",\"exporters\":";
  appendArray(out, edge.exporters,
              [](std::string& o, std::uint16_t index) { o += std::to_string(index); });
  out += '}';
}

}  // namespace

void writeEdgeExporters(std::string& out, const EdgeExporterList& list) {
  out += "{\"exporters\":";
  appendArray(out, list.exporters,
              [](std::string& o, const std::string& name) { appendString(o, name); });
  out += ",\"edges\":";
  appendArray(out, list.edges, appendEdge);
  out += ",\"unattributed\":" + std::to_string(list.unattributed) + "}\n";
}

}  // namespace hostloom::server::json
