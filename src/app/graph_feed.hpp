#pragma once
// The batcher task as start-up runs it: the record queue feeds the graph.
#include "capture/packet_info_chan.hpp"

namespace hostloom::graph {
class Graph;
}  // namespace hostloom::graph

namespace hostloom::app {

// Batches go to ProcessPacketBatch; runs until the queue is closed (in the
// program: never).
void runPacketBatcher(capture::PacketInfoChan& packetInfoChan, graph::Graph& g);

}  // namespace hostloom::app
