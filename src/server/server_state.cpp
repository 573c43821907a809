#include "server/server_state.hpp"

namespace hostloom::server {

ServerState::ServerState(graph::Graph& g, InterfaceSelector selector, Message indexPage,
                         std::chrono::milliseconds selectionLimit, ConnectionDeadlines deadlines,
                         std::size_t connectionLimit, WriteLimits writeLimits,
                         ServedFile chartLibrary)
    : graph(g),
      interfaces(std::move(selector)),
      selectionWait(selectionLimit),
      page(std::move(indexPage)),
      chartLibrary(std::move(chartLibrary)),
      deadlines(deadlines),
      connections(std::make_shared<ConnectionBudget>(connectionLimit, deadlines.headStart)),
      writeLimits(writeLimits),
      leases(std::make_shared<SnapshotLeases>(writeLimits.heldSnapshotsFloor)),
      nameLeases(std::make_shared<SnapshotLeases>(writeLimits.heldSnapshotsFloor)) {}

}  // namespace hostloom::server
