#include "server/json/exporters_message.hpp"

#include "common/address_text.hpp"
#include "server/json/message_writer.hpp"

namespace hostloom::server::json {

void writeEdgeExporters(std::string& out, const EdgeExporterList& list) {
  out += "{\"exporters\":[";
  for (std::size_t i = 0; i < list.exporters.size(); ++i) {
    if (i != 0) out += ',';
    appendString(out, list.exporters[i]);
  }
  out += "],\"edges\":[";
  char address[kMaxIpText];
  for (std::size_t i = 0; i < list.edges.size(); ++i) {
    const EdgeExporters& edge = list.edges[i];
    out += i == 0 ? "{\"source\":" : ",{\"source\":";
    appendString(out, std::string_view(address, formatIp(edge.src, address)));
    out += ",\"target\":";
    appendString(out, std::string_view(address, formatIp(edge.dst, address)));
    out += ",\"protocol\":";
    appendString(out, protocolName(edge.protocol));
    out += ",\"dstPort\":" + std::to_string(edge.dstPort) + ",\"exporters\":[";
    for (std::size_t j = 0; j < edge.exporters.size(); ++j) {
      if (j != 0) out += ',';
      out += std::to_string(edge.exporters[j]);
    }
    out += "]}";
  }
  out += "],\"unattributed\":" + std::to_string(list.unattributed) + "}\n";
}

}  // namespace hostloom::server::json
