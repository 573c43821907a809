#include "server/json/message_writer.hpp"

namespace hostloom::json {

void appendString(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

void writeSnapshot(std::string& out, const GraphSnapshot&) {
  out += "{\"nodes\":[],\"edges\":[]}\n";
}

void writeDelta(std::string& out, const GraphDelta&) {
  out +=
      "{\"addNodes\":null,\"updateEdges\":null,\"removeNodeIds\":null,\"removeEdgeKeys\":null}\n";
}

void writeInterfaceList(std::string& out, std::span<const std::string>) {
  out += "[]\n";
}

}  // namespace hostloom::json
