/*
 * Ties a batcher, whose callback holds g by reference, and a ticker to the capture side's batching
 * loop, both living on this frame.
 */
#include "app/graph_feed.hpp"

#include <span>

#include "capture/packet_batcher.hpp"
#include "graph/graph.hpp"

namespace hostloom::app {

void runPacketBatcher(capture::PacketInfoChan& packetInfoChan, graph::Graph& g) {
  capture::PacketBatcher batcher(
      [&g](std::span<const PacketInfo> batch) { g.ProcessPacketBatch(batch); });
  capture::PeriodicTicker ticker;
  capture::runPacketBatcher(packetInfoChan, batcher, ticker);
}

}  // namespace hostloom::app
