// Heap bytes a graph takes per edge and per node, with everything that grows
// with it: tables, journal buffers, the snapshot mirror, the recency heap, the
// encoded snapshot the cache holds (its chunks, which the refresher shares
// with every version), and a snapshot copy as a GraphML export holds it while
// writing (the refresh takes none). The graph limits' defaults come from
// these figures.
//
//   cmake --preset bench && cmake --build --preset bench --target graph_memory_bench
//   build/bench/bench/graph/graph_memory_bench [edges]
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/packet_info.hpp"
#include "graph/graph.hpp"
#include "packet_record.hpp"
#include "server/graph_encoding.hpp"

namespace {

using hostloom::PacketInfo;
using hostloom::graph::Graph;
using hostloom::graph::GraphLimits;

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string hostAddress(std::uint32_t host) {
  char text[24];
  std::snprintf(text, sizeof text, "10.%u.%u.%u", host >> 16, (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

// Heap bytes of a graph of `edges` edges with `edgesPerHost` edges from each
// of edges / edgesPerHost hosts (1: every edge joins two hosts of its own).
double bytesPerEdge(std::uint32_t edges, std::uint32_t edgesPerHost) {
  malloc_trim(0);
  const std::size_t before = heapInUse();
  {
    Graph graph([] { return hostloom::graph::GraphClock::now(); },
                GraphLimits{.maxEdges = edges, .maxNodes = 4 * std::size_t{edges}});
    const std::uint32_t hosts = edgesPerHost == 1 ? 2 * edges : edges / edgesPerHost;
    std::vector<PacketInfo> batch;
    for (std::uint32_t edge = 0; edge < edges; ++edge) {
      std::uint32_t source = 0;
      std::uint32_t target = 0;
      if (edgesPerHost == 1) {
        source = 2 * edge;
        target = 2 * edge + 1;
      } else {
        source = edge % hosts;
        target = (source + 1 + (edge / hosts) * 7919) % hosts;
      }
      batch.push_back(hostloom::testing::PacketRecord(hostAddress(source), hostAddress(target),
                                                      edge % 3 == 0 ? "UDP" : "TCP", 443)
                          .macs("02:00:00:00:00:01", "02:00:00:00:00:02"));
      if (batch.size() == 100) {
        graph.ProcessPacketBatch(batch);
        batch.clear();
        // The delta task drains every 200 ms; here every 2,000 records.
        if (edge % 2000 == 1999) (void)graph.GetAndClearDeltas();
      }
    }
    graph.ProcessPacketBatch(batch);
    (void)graph.GetAndClearDeltas();
    // The graph itself: tables, limits, journal buffers and the mirror that
    // snapshots are copied from.
    const std::size_t folded = heapInUse();
    hostloom::server::SnapshotRefresher refresher;
    const auto cached = refresher.encodeIfChanged(graph);
    const std::size_t encoded = heapInUse();
    const auto copy = graph.CopySnapshot();  // what an export holds while writing
    const std::size_t after = heapInUse();
    const auto perEdge = [edges](std::size_t bytes) { return double(bytes) / edges; };
    std::printf(
        "%u edges, %u hosts: %.0f MB, %.0f bytes an edge: graph %.0f, encoded snapshot %.0f "
        "(%.0f MB of text), an export's snapshot copy %.0f\n",
        edges, hosts, (after - before) / 1e6, perEdge(after - before), perEdge(folded - before),
        perEdge(encoded - folded), cached->size() / 1e6, perEdge(after - encoded));
    return double(after - before) / edges;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto edges = static_cast<std::uint32_t>(argc > 1 ? std::atol(argv[1]) : 1'000'000);
  const double manyPerHost = bytesPerEdge(edges, 10);
  const double twoHostsEach = bytesPerEdge(edges / 4, 1);
  // manyPerHost = e + n / 10 and twoHostsEach = e + 2 n, for e an edge's and
  // n a node's share.
  const double node = (twoHostsEach - manyPerHost) / 1.9;
  const double edge = manyPerHost - node / 10;
  std::printf("about %.0f bytes an edge and %.0f bytes a node\n", edge, node);
  return 0;
}
