#pragma once
// The flow collector as the server sees it: its sockets are listed beside
// the capture's interfaces ("flows on udp/4739"), choosing one leaves the
// capture as it is (the collector always runs), and its counters come with
// the capture's.
#include "flows/flow_collector.hpp"
#include "server/interface_selector.hpp"

namespace hostloom::app {

// `collector` must outlive the selector; null: `capture` unchanged.
server::InterfaceSelector withCollector(server::InterfaceSelector capture,
                                        const flows::FlowCollector* collector);

}  // namespace hostloom::app
