#pragma once
// GET /exporters: which flow exporters reported which edges, for the page's
// tooltips and its exporter filter. Edges are named by their addresses,
// protocol and destination port, as the page names them.
#include <string>

#include "common/edge_exporters.hpp"

namespace hostloom::server::json {

// Appends {"exporters":["198.18.7.1:40000 domain 0",...],"edges":[{"source":
// "198.18.7.2","target":"198.18.7.3","protocol":"TCP","dstPort":80,
// "exporters":[0]},...],"unattributed":0} and a line feed.
void writeEdgeExporters(std::string& out, const EdgeExporterList& list);

}  // namespace hostloom::server::json
