#include "app/graph_feed.hpp"

#include <span>

#include "capture/packet_batcher.hpp"
#include "graph/graph.hpp"

namespace hostloom::app {

void runPacketBatcher(capture::PacketInfoChan& packetInfoChan, graph::Graph& g,
                      const RecordTap& tap) {
  capture::PacketBatcher batcher([&g, &tap](std::span<const PacketInfo> batch) {
    g.ProcessPacketBatch(batch);
    if (tap) tap(batch);
  });
  capture::PeriodicTicker ticker;
  capture::runPacketBatcher(packetInfoChan, batcher, ticker);
}

}  // namespace hostloom::app
