#pragma once
// One capture request seen from its HTTP connection: the hand-off runs on
// the selector pool, and the answer comes back on the connection's strand,
// either the capture side's outcome or, once the server's limit passed
// first, nothing.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>

#include "common/capture_request.hpp"

namespace hostloom::server {

struct ServerState;

// Runs once on `strand`; nothing means the limit passed before the outcome.
using CaptureRequestDone = std::function<void(std::optional<CaptureOutcome>)>;

// A filter change where there is no capture filter fails at once.
void awaitCaptureRequest(ServerState& state, const boost::asio::any_io_executor& strand,
                         CaptureRequest request, CaptureRequestDone done);

}  // namespace hostloom::server
