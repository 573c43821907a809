#pragma once
// The batcher task as start-up runs it: the record queue feeds the graph.
#include <functional>
#include <span>

#include "capture/packet_info_chan.hpp"
#include "common/packet_info.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::app {

// Sees every batch after the graph folded it (the IPFIX exporter); empty:
// nothing does.
using RecordTap = std::function<void(std::span<const PacketInfo>)>;

// Batches go to ProcessPacketBatch, then to `tap`; runs until the queue is
// closed (in the program: never).
void runPacketBatcher(capture::PacketInfoChan& packetInfoChan, graph::Graph& g,
                      const RecordTap& tap = {});

}  // namespace hostloom::app
