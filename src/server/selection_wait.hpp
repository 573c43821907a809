#pragma once
// One interface switch seen from its HTTP connection: the hand-off runs on
// the selector pool, and the answer comes back on the connection's strand,
// either the capture side's outcome or, once the server's limit passed
// first, nothing.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>

#include "server/interface_selector.hpp"

namespace hostloom::server {

struct ServerState;

// Runs once on `strand`; nothing means the limit passed before the outcome.
using SelectionDone = std::function<void(std::optional<SelectionOutcome>)>;

void awaitSelection(ServerState& state, const boost::asio::any_io_executor& strand,
                    std::string description, SelectionDone done);

// The same for a capture filter change. Without a capture side to take it,
// the outcome is Unavailable at once.
using FilterDone = std::function<void(std::optional<FilterOutcome>)>;

void awaitFilter(ServerState& state, const boost::asio::any_io_executor& strand, std::string text,
                 FilterDone done);

}  // namespace hostloom::server
