#pragma once
// The server's way to the capture side. Each listing also refreshes the
// table the capture loop looks descriptions up in, and a switch is checked
// against a fresh listing before the capture loop hears of it, so a name
// that is no interface never stops a running capture.
#include "capture/capture_counters.hpp"
#include "capture/capture_request_chan.hpp"
#include "server/interface_selector.hpp"

namespace hostloom::app {

// `counters` are the capture loop's; they must outlive the selector.
server::InterfaceSelector captureInterfaceSelector(capture::CaptureRequestChan& requestChan,
                                                   const capture::CaptureCounters& counters);

}  // namespace hostloom::app
